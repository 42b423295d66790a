#!/usr/bin/env bash
# Runs each CPU-bound script of bench/lua/ with windrelle and the equivalent
# Lua 5.4 program side by side, and prints our time, Lua's time and the ratio.
# Not part of the tests. Usage: bench/compare_lua.sh [CASE...]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v lua5.4 >/dev/null; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get install -y -qq lua5.4 >/dev/null
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build build >/dev/null

cases=("$@")
if ((${#cases[@]} == 0)); then
  cases=(loop_sum string_compare call map_keys string_build)
fi

seconds() {  # runs "$@" with its output discarded; prints the wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

printf '%-16s %10s %10s %8s\n' case windrelle lua ratio
for c in "${cases[@]}"; do
  ours=$(seconds build/windrelle run "bench/lua/$c.kvs")
  lua=$(seconds lua5.4 "bench/lua/$c.lua")
  printf '%-16s %9.3fs %9.3fs %8.2f\n' "$c" "$ours" "$lua" "$(echo "$ours / $lua" | bc -l)"
done
