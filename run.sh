#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs the system.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build build
exec build/windrelle "$@"
