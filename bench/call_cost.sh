#!/usr/bin/env bash
# The cost of the call figures, records and traces per call: the same software-board system
# (30 E1 lines running an IVR: caller id, a prompt, keys, a database read, hang-up) takes
# calls from `windrelle board callgen 30 SECONDS` with the call observer on (CALL_OBSERVE = 1,
# records and traces written) and off (CALL_OBSERVE = 0), runs alternating; for each run the
# process's CPU time (utime + stime) is divided by the calls completed. Prints each run and
# the ratio on/off of the mean CPU per call.
#   bench/call_cost.sh [SECONDS] [ROUNDS]     (run from anywhere; not in CI)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/windrelle"
SECONDS_PER_RUN=${1:-30}
ROUNDS=${2:-2}
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build "$ROOT/build" -j2 --target windrelle >/dev/null
TICKS=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

run() {  # run OBSERVE -> "cpu_ms calls"
  local observe=$1 dir pid
  dir=$(mktemp -d /tmp/windrelle_callcost_XXXXXX)
  export WINDRELLE_INSTANCE="callcost-$$-$observe"
  head -c 4000 /dev/zero | tr '\0' '\325' >"$dir/hello.voc"
  printf 'DIGITAL=30\n' >"$dir/SoftBoard.cfg"
  cat >"$dir/RoRurRun.cfg" <<CFG
VIR_LINES_NUM = 0
IS_WRITE_LOG = 0
MONITOR_PORT = 0
WEB_PORT = 0
CALL_OBSERVE = $observe
0-29 = ivr.kvs
CFG
  cat >"$dir/ivr.kvs" <<'KVS'
SetEndKey("#")
n = ""
k = ""
h = -1
DbOpen(4, "Driver=SQLite3;Database=:memory:", "", "", "", h)
while(1)
{
WaitRing(0)
GetCallerId(n)
Play("hello.voc")
GetKeys(k, 8, 10)
DbExec(h, "select 1")
SetCallField("keys", k)
Hangup()
}
return(0)
KVS
  (cd "$dir" && exec "$BIN" >out.txt 2>err.txt) &
  pid=$!
  for _ in $(seq 1 300); do grep -q 'Web console' "$dir/out.txt" 2>/dev/null && break; sleep 0.1; done
  sleep 3
  local before after calls
  before=$(cpu_ticks "$pid")
  calls=$(cd "$dir" && "$BIN" board callgen 30 "$SECONDS_PER_RUN" 1 | grep -o ' completed=[0-9]*' | cut -d= -f2)
  after=$(cpu_ticks "$pid")
  (cd "$dir" && "$BIN" --quit >/dev/null 2>&1) || kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  echo "$(( (after - before) * 1000 / TICKS )) ${calls:-0}"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
on_ms=0; on_calls=0; off_ms=0; off_calls=0
for r in $(seq 1 "$ROUNDS"); do
  for observe in 1 0; do
    read -r ms calls < <(run "$observe")
    printf 'round %d  observe=%d  cpu %6d ms  calls %6d  %.3f ms/call\n' "$r" "$observe" "$ms" "$calls" \
      "$(awk -v a="$ms" -v b="$calls" 'BEGIN { print (b > 0 ? a / b : 0) }')"
    if [[ $observe == 1 ]]; then on_ms=$((on_ms + ms)); on_calls=$((on_calls + calls));
    else off_ms=$((off_ms + ms)); off_calls=$((off_calls + calls)); fi
  done
done
awk -v a="$on_ms" -v b="$on_calls" -v c="$off_ms" -v d="$off_calls" \
  'BEGIN { on = a / b; off = c / d; printf "CPU per call: on %.3f ms, off %.3f ms, ratio %.3f\n", on, off, on / off }'
