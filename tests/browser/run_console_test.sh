#!/usr/bin/env bash
# Browser test of the web console and the script debugger: starts windrelle with virtual
# lines in a temporary directory (console on a free loopback port, with an access token),
# runs console_test.cjs in headless Chromium against it, and makes sure the system has
# ended. Line 4 runs a protected copy of line 0's script.
#   run_console_test.sh <windrelle binary>
set -euo pipefail
BIN=$1
HERE=$(cd "$(dirname "$0")" && pwd)
DIR=$(mktemp -d /tmp/windrelle-web-XXXXXX)
PID=""
cleanup() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID" 2>/dev/null || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT

TOKEN=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
cd "$DIR"
cat > RoRurRun.cfg <<CFG
VIR_LINES_NUM = 5
LANGUAGE_TYPE = ENGLISH
DISP_DELAY = 200
IS_WRITE_LOG = 2
IS_DISP_SENTE = 1
MONITOR_PORT = 0
WEB_PORT = 0
WEB_TOKEN = $TOKEN
0 = loop.kvs
1 = keys.kvs
2 = bad.kvs
4 = locked.kvs
CFG
cat > loop.kvs <<'KVS'
Print("start")
n = 0
while(1)
{
n++
DispInfo(0, "count " + n)
Print("count " + n)
Sleep(0.2)
}
return(0)
KVS
cat > keys.kvs <<'KVS'
while(1)
{
k = ""
r = GetKeys(k, 3, 0)
Print("keys=" + k)
DispInfo(0, "got " + k)
}
return(0)
KVS
printf 'x = y +\nreturn(0)\n' > bad.kvs
"$BIN" protect loop.kvs locked.kvs > /dev/null

export WINDRELLE_INSTANCE="web-$$"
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
echo "console at $URL"

status=0
NODE_PATH=$(npm root -g) node "$HERE/console_test.cjs" "$URL" "$TOKEN" "$DIR" || status=$?

# The test ends the system through the console's exit command.
(( status == 0 )) || kill -TERM "$PID" 2>/dev/null || true
for _ in $(seq 1 300); do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$PID" 2>/dev/null; then
  echo "FAIL: windrelle still runs after the exit command"; status=1
else
  wait "$PID" || { echo "FAIL: windrelle exit status $?"; status=1; }
  PID=""
fi
if (( status != 0 )); then
  echo "--- stdout"; cat out.txt; echo "--- stderr"; cat err.txt
fi
exit $status
