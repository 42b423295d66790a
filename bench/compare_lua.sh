#!/usr/bin/env bash
# Runs each CPU-bound script of bench/lua/ with windrelle and the equivalent
# Lua 5.4 program side by side, and prints our time, Lua's time and the ratio.
# Not part of the tests. Usage: [RUNS=3] bench/compare_lua.sh [CASE...]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v lua5.4 >/dev/null || [[ ! -x /usr/bin/time ]] || ! command -v bc >/dev/null; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get install -y -qq lua5.4 time bc >/dev/null
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build build >/dev/null

cases=("$@")
if ((${#cases[@]} == 0)); then
  cases=(loop_sum string_compare call map_keys string_build)
fi

# The processor time (user + system) of "$@" with its output discarded: on a
# shared machine it varies less than the wall time. The best of RUNS runs.
RUNS=${RUNS:-3}
seconds() {
  local best="" t k
  for ((k = 0; k < RUNS; k++)); do
    /usr/bin/time -o "$timing" -f "%U %S" "$@" >/dev/null 2>&1
    t=$(awk '{ print $1 + $2 }' "$timing")
    if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}
timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

printf '%-16s %10s %10s %8s\n' case windrelle lua ratio
for c in "${cases[@]}"; do
  ours=$(seconds build/windrelle run "bench/lua/$c.kvs")
  lua=$(seconds lua5.4 "bench/lua/$c.lua")
  printf '%-16s %9.3fs %9.3fs %8.3f\n' "$c" "$ours" "$lua" "$(echo "$ours / $lua" | bc -l)"
done
