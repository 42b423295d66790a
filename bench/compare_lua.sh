#!/usr/bin/env bash
# Runs each CPU-bound script of bench/lua/ with windrelle and the equivalent
# Lua 5.4 program side by side, and prints our time, Lua's time and the ratio.
# Not part of the tests. Usage: [RUNS=5] bench/compare_lua.sh [CASE...]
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
  cases=(loop_sum loop_disconn string_compare call dtmf_parse map_record map_keys string_build)
fi

# Each case runs side by side: one warm-up of each program, then RUNS pairs,
# ours and Lua's in turn, so that a change in the machine's speed touches
# both sides of a pair alike. Processor time (user + system) of each run,
# output discarded; printed are the medians of both and the median, minimum
# and maximum of the per-pair ratios (ours / Lua's).
RUNS=${RUNS:-5}
cpu() {
  /usr/bin/time -o "$timing" -f "%U %S" "$@" >/dev/null 2>&1
  awk '{ print $1 + $2 }' "$timing"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

printf '%-16s %10s %10s %8s %15s\n' case windrelle lua ratio "ratio min-max"
for c in "${cases[@]}"; do
  cpu build/windrelle run "bench/lua/$c.kvs" >/dev/null
  cpu lua5.4 "bench/lua/$c.lua" >/dev/null
  ours=() theirs=() ratios=()
  for ((k = 0; k < RUNS; k++)); do
    a=$(cpu build/windrelle run "bench/lua/$c.kvs")
    b=$(cpu lua5.4 "bench/lua/$c.lua")
    ours+=("$a"); theirs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')")
  done
  lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
  printf '%-16s %9.3fs %9.3fs %8.3f %7.3f-%-7.3f\n' "$c" "$(median "${ours[@]}")" \
    "$(median "${theirs[@]}")" "$(median "${ratios[@]}")" "$lo" "$hi"
done
