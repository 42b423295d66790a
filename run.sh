#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs it. Without
# arguments it starts the example system in examples/ in the foreground (Ctrl-C stops it);
# with arguments it passes them to windrelle.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build build
if [ "$#" -gt 0 ]; then
  cd "$caller"  # file arguments are the caller's
  exec "$root/build/windrelle" "$@"
fi
examples/make-prompts.sh
# The syllable speech library of engine 1 (SetTtsPara(1, "voclib", "")), built once.
[ -s examples/voclib/KvVocLib.dat ] || { mkdir -p examples/voclib && build/windrelle voclib examples/voclib; }
cd examples
echo "Starting the example system in $(pwd); its logs and print outputs are written there."
echo "Ctrl-C stops it."
exec ../build/windrelle
