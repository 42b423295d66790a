#!/usr/bin/env bash
# Builds the statement compiler's libFuzzer target with clang and runs it.
#   scripts/fuzz-compiler.sh [SECONDS]     (default 300)
# Needs clang-14 and libclang-rt-14-dev (installed here when missing); not part of test.sh.
# New crash inputs land in build-fuzz/findings/; keep each one as a regression case in
# tests/engine/compiler_input_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
for p in clang-14 libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
    break
  fi
done
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DWINDRELLE_FUZZ=ON -DWINDRELLE_TESTS=OFF -DWINDRELLE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target compiler_fuzz
mkdir -p build-fuzz/corpus build-fuzz/findings
cp -n tests/fuzz/corpus/* build-fuzz/corpus/
# The target changes into its own temporary directory: every path given here is absolute.
"$root/build-fuzz/compiler_fuzz" -dict="$root/tests/fuzz/compiler.dict" \
  -max_total_time="${1:-300}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$root/build-fuzz/findings/" "$root/build-fuzz/corpus"
