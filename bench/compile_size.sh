#!/usr/bin/env bash
# Compile time and memory of large generated scripts: `windrelle check` of a
# script of N statements (assignments, texts, if blocks, built-in calls, a
# tenth of the names new), its processor time and peak resident memory, and
# the memory per statement against a script of 1000 statements.
# Not part of the tests. Usage: bench/compile_size.sh [N...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build build >/dev/null
sizes=("$@")
if ((${#sizes[@]} == 0)); then sizes=(10000 100000); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes a script of about $1 statements to $2; each line is one operation.
generate() {
  awk -v n="$1" 'BEGIN {
    names = int(n / 10); if (names < 10) names = 10
    print "n = 0"; print "k = 0"
    for (i = 0; i < n; i += 10) {
      a = (i / 10) % names
      printf "v%d = %d\n", a, i
      printf "s%d = \"text %d\"\n", a, i
      printf "if(v%d > %d)\n{\n", a, i + 1
      printf "w%d = v%d * 2 - %d;\n", a, a, i + 2
      printf "}\n"
      printf "Strlen(s%d, n)\n", a
      printf "t%d = s%d + \"-\" + n;\n", a, a
      printf "u%d = v%d + k\n", a, a
      printf "k = k + 1\n"
    }
    print "return(0)"
  }' >"$2"
}

measure() {  # prints "cpu_seconds peak_kib" for windrelle check of $1
  /usr/bin/time -o "$work/t" -f "%U %S %M" build/windrelle check "$1" >/dev/null 2>&1 || true
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/t"
}

generate 1000 "$work/base.kvs"
read -r _ base_kib < <(measure "$work/base.kvs")
printf '%-12s %10s %12s %16s\n' statements cpu peak_rss bytes/statement
for n in "${sizes[@]}"; do
  generate "$n" "$work/s$n.kvs"
  read -r cpu kib < <(measure "$work/s$n.kvs")
  per=$(( (kib - base_kib) * 1024 / (n - 1000) ))
  printf '%-12s %9.3fs %10d KiB %16d\n' "$n" "$cpu" "$kib" "$per"
done
