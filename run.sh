#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs it. Without
# arguments it starts the example system in examples/ in the foreground (Ctrl-C stops it);
# with arguments it passes them to windrelle.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)
# With arguments and a configured build, the set-up (packages, configuration) is skipped:
# the build tool alone brings build/ up to date, which costs nothing when it is current.
if [ "$#" -gt 0 ] && [ -f build/build.ninja ] && [ -x build/windrelle ] &&
   cmake --build build >/dev/null 2>&1; then
  cd "$caller"
  exec "$root/build/windrelle" "$@"
fi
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
