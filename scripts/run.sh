#!/usr/bin/env bash
# Installs what building needs, builds otk in build/ and runs it with the given arguments.
# Everything but otk's own output goes to standard error: the package list and apt's
# progress on the first run, then the build's progress.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
if [[ ! -f build/CMakeCache.txt ]]; then
  echo "configuring build/ (release)" >&2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOTK_BUILD_TESTS=OFF >&2
fi
# build/ may have been configured by hand with another generator; cmake --build uses whichever
# it was. Only the up-to-date case stays quiet.
cmake --build build --target otk 2>&1 | sed -u -e '/^ninja: no work to do\.$/d' -e '/^\[0\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' >&2
exec build/otk "$@"
