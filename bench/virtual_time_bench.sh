#!/usr/bin/env bash
# Virtual time against real time: the same call-flow script run by `windrelle run` in real
# time and with --fast (virtual time), side by side. The script plays five prompts of two
# seconds (silence made by sox), waits for a key that --keys presses after the third prompt,
# waits out a 3-second key time-out and sleeps one second: about 14 s of call time. Both runs
# must print the same lines; the report gives the wall time of each, less the time of an
# empty script (process start and compile), and their ratio. The same script as a call-flow
# test (`windrelle test`) reports the flow's own wall time against the call time it covered,
# without the process start.
#
# Usage: bench/virtual_time_bench.sh [BINARY]   (default build/windrelle; not in CI)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$(realpath "${1:-$ROOT/build/windrelle}")"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir p
for name in a b c d e; do sox -q -n -r 8000 -c 1 -e a-law "p/$name.wav" trim 0 2; done
cat > flow.kvs <<'KVS'
WaitRing(1)
SetSndDir("p", "", "")
SetSndExt(".wav")
Play("a")
Play("b")
Play("c")
k = ""
r = GetKeys(k, 1, 5)
Print("keys " + r + " " + k)
Play("d")
r = GetKeys(k, 1, 3)
Print("time-out " + r)
Sleep(1)
Play("e")
Print("done")
return(0)
KVS
printf 'return(0)\n' > empty.kvs

now() { date +%s.%N; }
t0=$(now); "$BIN" run empty.kvs 2>/dev/null >/dev/null; t1=$(now)
"$BIN" run flow.kvs --keys '7@c' 2>/dev/null > real.out; t2=$(now)
"$BIN" run flow.kvs --keys '7@c' --fast 2>/dev/null > fast.out; t3=$(now)
cmp -s real.out fast.out || { echo "the runs differ:"; diff real.out fast.out; exit 1; }
awk -v b="$t0" -v e="$t1" -v r0="$t1" -v r1="$t2" -v f0="$t2" -v f1="$t3" 'BEGIN {
  base = e - b; real = r1 - r0 - base; fast = f1 - f0 - base; if (fast < 0) fast = 0;
  printf "empty script (start and compile): %.3f s\n", base;
  printf "real time run: %.3f s, virtual time run: %.3f s (both less the empty script)\n", real, fast;
  printf "virtual / real: %.2f %%\n", 100 * fast / real }'
cat fast.out
cat > flow.flow <<'FLOW'
script flow.kvs
flow five prompts, a key and a time-out
call
expect prompt c
press 7
expect print keys 1 7
expect print time-out -1
expect print done
FLOW
"$BIN" test flow.flow | grep -E "PASS|FAIL" | sed 's/^ */call-flow test: /'
