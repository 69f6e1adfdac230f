#!/usr/bin/env bash
# Installs build and test dependencies, builds with warnings as errors, runs every test,
# then builds again with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test there too, together with a short run of each fuzz target (fuzz/, label "fuzz").
# Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

# Optimised as usual but without debug information, which nobody reads here and which costs
# about a quarter of the compile time.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOTK_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  >/dev/null
cmake --build build-test -j "$jobs"
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOTK_WERROR=ON -DOTK_SANITIZE=ON \
  -DOTK_FUZZ=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)
