#!/usr/bin/env bash
# Instructions per iteration of each bench/lua/ program, ours and Lua 5.4's,
# counted by callgrind: each program runs with its count `n` set to N1 and to
# N2, and the difference of the two totals divided by N2 - N1 leaves out the
# start-up and compile. Not part of the tests; needs valgrind.
# Usage: [N1=20000 N2=120000] bench/count_instructions.sh [CASE...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build build >/dev/null
N1=${N1:-20000}
N2=${N2:-120000}
cases=("$@")
if ((${#cases[@]} == 0)); then
  cases=(loop_sum loop_disconn string_compare call dtmf_parse map_record)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions of "$@" under callgrind.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$@" >/dev/null 2>"$work/err" || true
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/err" | tail -1
}
# The program $1 with its first assignment of n set to $2.
with_count() {
  sed -E "0,/^(local )?n = [0-9]+/s//\\1n = $2/" "$1" >"$3"
}

printf '%-16s %12s %12s\n' case windrelle lua
for c in "${cases[@]}"; do
  row=()
  for side in kvs lua; do
    with_count "bench/lua/$c.$side" "$N1" "$work/a.$side"
    with_count "bench/lua/$c.$side" "$N2" "$work/b.$side"
    if [[ $side == kvs ]]; then
      a=$(count build/windrelle run "$work/a.kvs"); b=$(count build/windrelle run "$work/b.kvs")
    else
      a=$(count lua5.4 "$work/a.lua"); b=$(count lua5.4 "$work/b.lua")
    fi
    row+=("$(( (b - a) / (N2 - N1) ))")
  done
  printf '%-16s %12s %12s\n' "$c" "${row[0]}" "${row[1]}"
done
