#!/usr/bin/env bash
# The soak test (not run by CI): LINES virtual lines (1000) run bench/soak/soak.kvs, a loop
# through function calls, maps, message queues to the next line, shared memory and a file
# written and read back, once a second per line, for MINUTES minutes (default 60).
#
# Every SAMPLE seconds (60) it records the process's resident memory (VmRSS), thread count
# and CPU share, and reads every line's loop count from the remote monitoring port (the
# first user column, which the script sets with DispInfo( each loop) through
# `windrelle monitor`. At the end it reports:
#   - memory: the first sample after WARMUP minutes (3) against the last, and the largest
#     sample after the warm-up; memory counts as flat when the last is within 5 % of that
#     first one;
#   - lines: how many lines advanced between the last two samples (a line that did not
#     has stopped), and the lowest and highest loop count;
#   - the quit-to-exit time.
# The samples go to standard output as a table and to soak-samples.txt in the run's
# directory (kept when a line stopped or memory grew).
#
# Usage: [LINES=N] [SAMPLE=S] [WARMUP=M] [WINDRELLE_BIN=path] nice -n 19 bench/soak.sh [MINUTES]
# (WINDRELLE_BIN: a binary to use instead of building build/windrelle)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN=${WINDRELLE_BIN:-"$ROOT/build/windrelle"}
MINUTES=${1:-60}
LINES=${LINES:-1000}
SAMPLE=${SAMPLE:-60}
WARMUP=${WARMUP:-3}
QUIT_TIMEOUT=120

if [ -z "${WINDRELLE_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWINDRELLE_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build" -j2 --target windrelle >/dev/null
fi

TICKS=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
status_field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
now_ms() { date +%s%3N; }

DIR=$(mktemp -d /tmp/windrelle_soak_XXXXXX)
export WINDRELLE_INSTANCE="soak-$$"
PORT=$(( 30000 + $$ % 20000 ))
cp "$ROOT/bench/soak/soak.kvs" "$DIR/"
cat >"$DIR/RoRurRun.cfg" <<CFG
VIR_LINES_NUM = $LINES
TOTAL_LINES_NUM = $((LINES + 100))
LOAD_DELAY = 5
LANGUAGE_TYPE = ENGLISH
IS_WRITE_LOG = 0
MONITOR_PORT = $PORT
MONITOR_MAX_CONN = 2
MONITOR_ALLOW = 127.0.0.1
0-$((LINES - 1)) = soak.kvs
CFG

echo "soak: $LINES lines, $MINUTES min, a sample every $SAMPLE s, in $DIR"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
START=$(now_ms)
(cd "$DIR" && exec "$BIN" >stdout.txt 2>stderr.txt) &
PID=$!

# Every line's loop count (the first user column, cell 5) as "line count" rows: a fresh
# connection gets every cell, in replies of about 25 KB, so the client polls until the
# cells stop coming.
counts() {
  "$BIN" monitor "127.0.0.1:$PORT" --count $(( LINES / 40 + 10 )) --interval 20 2>/dev/null |
    sed -n 's/^line \([0-9]*\) cell 5 colours [0-9]*\/[0-9]*: \(.*\)$/\1 \2/p' |
    awk '{ last[$1] = $2 } END { for (l in last) print l, last[l] }' | sort -n
}

DEADLINE=$(( $(date +%s) + LINES / 5 + 180 ))
until grep -q "loadLinesCount=$LINES\$" "$DIR/stdout.txt" 2>/dev/null; do
  if ! kill -0 "$PID" 2>/dev/null || [ "$(date +%s)" -ge "$DEADLINE" ]; then
    echo "soak: the lines did not all load (see $DIR)" >&2
    kill -TERM "$PID" 2>/dev/null || true
    exit 1
  fi
  sleep 1
done
echo "loaded in $(( ($(now_ms) - START) / 1000 )) s"

printf '%7s  %10s  %8s  %7s  %9s  %9s  %9s\n' minute "VmRSS MiB" threads "CPU %" advanced "min loop" "max loop" |
  tee "$DIR/soak-samples.txt"
END=$(( $(date +%s) + MINUTES * 60 ))
PREV="$DIR/counts.prev"
: >"$PREV"
T0=$(date +%s)
C0=$(cpu_ticks "$PID"); W0=$(now_ms)
FIRST_RSS=""; PEAK_RSS=0; RSS=0; ADVANCED=0; STOPPED=0
while [ "$(date +%s)" -lt "$END" ]; do
  sleep "$SAMPLE"
  if ! kill -0 "$PID" 2>/dev/null; then
    echo "soak: the process ended (see $DIR)" >&2
    exit 1
  fi
  RSS=$(status_field "$PID" VmRSS)
  THREADS=$(status_field "$PID" Threads)
  C1=$(cpu_ticks "$PID"); W1=$(now_ms)
  CPU=$(awk -v c="$((C1 - C0))" -v hz="$TICKS" -v ms="$((W1 - W0))" 'BEGIN { printf "%.1f", 100 * c / hz / (ms / 1000) }')
  C0=$C1; W0=$W1
  # Under a heavy machine load a poll can time out: such a sample keeps the previous counts.
  if ! counts >"$DIR/counts.now" || [ ! -s "$DIR/counts.now" ]; then
    echo "soak: the monitoring port did not answer in full; sample without line counts" >&2
    cp "$PREV" "$DIR/counts.now"
  fi
  # A line advanced when its count is above the previous sample's.
  read -r ADVANCED MINC MAXC < <(awk 'FILENAME == ARGV[1] { prev[$1] = $2; next }
      { n++; if (!($1 in prev) || $2 + 0 > prev[$1] + 0) adv++
        if (min == "" || $2 + 0 < min) min = $2 + 0; if ($2 + 0 > max) max = $2 + 0 }
      END { printf "%d %d %d\n", adv, min, max }' "$PREV" "$DIR/counts.now")
  mv "$DIR/counts.now" "$PREV"
  MIN_ELAPSED=$(awk -v s="$(( $(date +%s) - T0 ))" 'BEGIN { printf "%.1f", s / 60 }')
  printf '%7s  %10.1f  %8d  %7s  %9d  %9d  %9d\n' "$MIN_ELAPSED" "$(awk -v r="$RSS" 'BEGIN { print r / 1024 }')" \
    "$THREADS" "$CPU" "$ADVANCED" "$MINC" "$MAXC" | tee -a "$DIR/soak-samples.txt"
  if awk -v m="$MIN_ELAPSED" -v w="$WARMUP" 'BEGIN { exit !(m >= w) }'; then
    [ -n "$FIRST_RSS" ] || FIRST_RSS=$RSS
    [ "$RSS" -gt "$PEAK_RSS" ] && PEAK_RSS=$RSS
  fi
done

Q0=$(now_ms)
"$BIN" --quit >/dev/null 2>&1 || true
QUIT_END=$(( $(date +%s) + QUIT_TIMEOUT ))
while kill -0 "$PID" 2>/dev/null && [ "$(date +%s)" -lt "$QUIT_END" ]; do sleep 0.05; done
if kill -0 "$PID" 2>/dev/null; then
  echo "soak: still running ${QUIT_TIMEOUT} s after --quit; terminated" >&2
  kill -KILL "$PID" 2>/dev/null || true
  QUIT="over ${QUIT_TIMEOUT} s"
else
  QUIT=$(awk -v ms="$(( $(now_ms) - Q0 ))" 'BEGIN { printf "%.2f s", ms / 1000 }')
fi
wait "$PID" 2>/dev/null || true

STOPPED=$(( LINES - ADVANCED ))
if [ -z "$FIRST_RSS" ]; then
  echo "memory: no sample after the ${WARMUP}-minute warm-up (run longer)"
  FLAT=unknown
else
  FLAT=$(awk -v a="$FIRST_RSS" -v b="$RSS" 'BEGIN { print (b <= a * 1.05 ? "flat" : "GROWING") }')
  awk -v a="$FIRST_RSS" -v b="$RSS" -v p="$PEAK_RSS" -v w="$WARMUP" -v f="$FLAT" 'BEGIN {
    printf "memory: %s (%.1f MiB after %d min, %.1f MiB at the end, %+.1f %%; peak %.1f MiB)\n",
           f, a / 1024, w, b / 1024, 100 * (b - a) / a, p / 1024 }'
fi
echo "lines: $ADVANCED of $LINES advanced in the last sample; $STOPPED stopped"
echo "quit to exit: $QUIT"
if [ "$STOPPED" -eq 0 ] && [ "$FLAT" = flat ]; then
  rm -rf "$DIR"
else
  echo "kept: $DIR"
  exit 1
fi
