#!/usr/bin/env bash
# Browser test of the service dashboard: starts windrelle with three virtual lines that take
# call after call (a database read on each) in a temporary directory, console on a free
# loopback port with an access token, runs dashboard_test.cjs in headless Chromium against
# it, then stops the system.
#   run_dashboard_test.sh <windrelle binary>
set -euo pipefail
BIN=$1
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=$(mktemp -d /tmp/windrelle-dash-XXXXXX)
PID=""
cleanup() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID" 2>/dev/null || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT

TOKEN=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
cd "$DIR"
cat > RoRurRun.cfg <<CFG
VIR_LINES_NUM = 3
LANGUAGE_TYPE = ENGLISH
DISP_DELAY = 200
IS_WRITE_LOG = 1
MONITOR_PORT = 0
WEB_PORT = 0
WEB_TOKEN = $TOKEN
0-2 = calls.kvs
CFG
cat > calls.kvs <<'KVS'
h = -1
DbOpen(4, "Driver=SQLite3;Database=dash.db", "", "", "", h)
while(1)
{
WaitRing(60)
DbExec(h, "select 1")
SetCallField("step", "demo")
Sleep(0.4)
Hangup()
Sleep(0.1)
}
return(0)
KVS

export WINDRELLE_INSTANCE="dash-$$"
"$BIN" > out.txt 2> err.txt &
PID=$!
URL=""
for _ in $(seq 1 600); do
  URL=$(grep -o 'Web console: http://[^ ]*' out.txt | sed 's/Web console: //' || true)
  [[ -n "$URL" ]] && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$URL" ]]; then
  echo "windrelle did not print the console's address"; cat out.txt err.txt; exit 1
fi

status=0
NODE_PATH=$(npm root -g) node "$HERE/dashboard_test.cjs" "$URL" "$TOKEN" || status=$?
kill -TERM "$PID" 2>/dev/null || true
for _ in $(seq 1 300); do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$PID" 2>/dev/null; then
  echo "FAIL: windrelle still runs after SIGTERM"; status=1
else
  wait "$PID" || { echo "FAIL: windrelle exit status $?"; status=1; }
  PID=""
fi
if (( status != 0 )); then
  echo "--- stdout"; cat out.txt; echo "--- stderr"; cat err.txt
fi
exit $status
