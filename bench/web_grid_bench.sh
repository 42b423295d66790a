#!/usr/bin/env bash
# The web console under a large grid: CPU of the server process with open consoles, and
# the time from a cell change to its appearance in a page.
#
# Starts build/windrelle (RelWithDebInfo) in a temporary directory with LINES virtual lines
# (default 2000) on a loopback console. Lines 0 .. CHANGING-1 (default 500) run tick.kvs,
# which writes its tick count into its user text cell once a second
# (DispInfo(0, "t=" + GetTick)); the others loop on Sleep(1) and change nothing. Statement
# display is off (IS_DISP_SENTE = 0), so the only changing cells are those user texts.
# DISP_DELAY (default 500 ms, the system's default) is the feed's tick.
#
# Then web_grid_bench.cjs measures (see there): the process's CPU with no console open and
# with 5 open consoles (one headless Chromium page plus 4 plain event-stream clients), and
# in the Chromium page the delay from each tick written by a script to its cell changing
# in the page's grid: p50, p99 and the largest, against the target of one DISP_DELAY tick
# plus 100 ms.
#
# Usage: [LINES=2000] [CHANGING=500] [DISP_DELAY=500] [MEASURE_SECONDS=20] bench/web_grid_bench.sh
# (run from anywhere; needs chromium and playwright-core as the browser test does; not in CI)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/windrelle"
LINES=${LINES:-2000}
CHANGING=${CHANGING:-500}
DISP_DELAY=${DISP_DELAY:-500}
SECONDS_MEASURED=${MEASURE_SECONDS:-20}

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build "$ROOT/build" -j2 --target windrelle >/dev/null

DIR=$(mktemp -d /tmp/windrelle_web_grid_XXXXXX)
PID=""
cleanup() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then
    "$BIN" --quit >/dev/null 2>&1 || kill -TERM "$PID" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PID" 2>/dev/null || true
  fi
  rm -rf "$DIR"
}
trap cleanup EXIT

cat >"$DIR/RoRurRun.cfg" <<CFG
VIR_LINES_NUM = $LINES
TOTAL_LINES_NUM = $((LINES + 1000))
LOAD_DELAY = 5
LANGUAGE_TYPE = ENGLISH
IS_WRITE_LOG = 1
IS_DISP_SENTE = 0
DISP_DELAY = $DISP_DELAY
MONITOR_PORT = 0
WEB_PORT = 0
LOG_FILE = msg_log.txt
0-$((CHANGING - 1)) = tick.kvs
$CHANGING-$((LINES - 1)) = idle.kvs
CFG
printf 't = 0\nwhile(1)\n{\nGetTick(t)\nDispInfo(0, "t=" + t)\nSleep(1)\n}\nreturn(0)\n' >"$DIR/tick.kvs"
printf 'while(1)\n{\nSleep(1)\n}\nreturn(0)\n' >"$DIR/idle.kvs"

export WINDRELLE_INSTANCE="web-grid-bench-$$"
(cd "$DIR" && exec "$BIN" >stdout.txt 2>stderr.txt) &
PID=$!
URL=""
for _ in $(seq 1 1200); do
  URL=$(grep -o 'Web console: http://[^ ]*' "$DIR/stdout.txt" | sed 's/Web console: //' || true)
  [[ -n "$URL" ]] && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$URL" ]]; then
  echo "windrelle did not print the console's address"; cat "$DIR/stdout.txt" "$DIR/stderr.txt"
  exit 1
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "lines: $LINES, changing a cell once a second: $CHANGING, DISP_DELAY: $DISP_DELAY ms"
NODE_PATH=$(npm root -g) node "$ROOT/bench/web_grid_bench.cjs" "$URL" "$PID" "$CHANGING" \
  "$DISP_DELAY" "$SECONDS_MEASURED"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
