#!/usr/bin/env bash
# Installs what building needs, builds otk in build/ and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOTK_BUILD_TESTS=OFF >/dev/null
cmake --build build --target otk >/dev/null
exec build/otk "$@"
