#!/usr/bin/env bash
# The web console under hostile clients: how long an authenticated request takes while
# 1,000 idle connections, 1,000 slow heads or 1,000 event streams are open, and how many
# kept-alive requests a second one client gets (one write per answer).
#
# Starts BIN (default build/windrelle, RelWithDebInfo) in a temporary directory with four
# virtual lines and a loopback console, then runs web_flood_bench.cjs against it. The
# clients connect from 127.0.0.2 ... 127.0.0.9, as several machines would, so that the
# per-address budget is not what is measured; the operator's requests come from 127.0.0.1.
#
# Usage: [BIN=path/to/windrelle] [CLIENTS=1000] bench/web_flood_bench.sh   (not in CI)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN=${BIN:-}
CLIENTS=${CLIENTS:-1000}
if [[ -z "$BIN" ]]; then
  BIN="$ROOT/build/windrelle"
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWINDRELLE_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build" -j2 --target windrelle >/dev/null
fi

DIR=$(mktemp -d /tmp/windrelle_web_flood_XXXXXX)
PID=""
cleanup() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PID" 2>/dev/null || true
  fi
  rm -rf "$DIR"
}
trap cleanup EXIT

TOKEN=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$DIR/RoRurRun.cfg" <<CFG
VIR_LINES_NUM = 4
LANGUAGE_TYPE = ENGLISH
IS_WRITE_LOG = 1
DISP_DELAY = 200
MONITOR_PORT = 0
WEB_PORT = 0
WEB_TOKEN = $TOKEN
LOG_FILE = msg_log.txt
0-3 = tick.kvs
CFG
printf 'n = 0\nwhile(1)\n{\nn++\nDispInfo(0, "n=" + n)\nSleep(0.5)\n}\nreturn(0)\n' >"$DIR/tick.kvs"

export WINDRELLE_INSTANCE="web-flood-bench-$$"
(cd "$DIR" && exec "$BIN" >stdout.txt 2>stderr.txt) &
PID=$!
URL=""
for _ in $(seq 1 600); do
  URL=$(grep -o 'Web console: http://[^ ]*' "$DIR/stdout.txt" | sed 's/Web console: //' || true)
  [[ -n "$URL" ]] && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$URL" ]] || { echo "no console address"; cat "$DIR/stdout.txt" "$DIR/stderr.txt"; exit 1; }
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
node "$ROOT/bench/web_flood_bench.cjs" "$URL" "$TOKEN" "$CLIENTS"
