#!/usr/bin/env bash
# Memory and idle CPU of the running system with many virtual lines.
#
# For each line count N (default 500 2000 4000) the script starts build/windrelle in a
# temporary directory whose RoRurRun.cfg gives N virtual lines running idle.kvs (a loop on
# Sleep(1)), waits until every line is loaded, and reports:
#   - load time: from the start until the last line is loaded and the host's run has ended
#     ("Run End." in the run log);
#   - resident memory (VmRSS) in total and per line, and the thread count, after the
#     settle time below;
#   - process CPU (utime + stime) over 10 s of idling (the measured wall time), as a share
#     of one core, after the settle time below; and the CPU of the settle time itself.
# Then it asks the system to quit (windrelle --quit), waits for the process to end and
# reports the quit-to-exit time.
#
# The idle script is chosen by IDLE (environment): "loop" (default) loops on Sleep(1), so
# every line runs a few statements once a second; "wait" waits in Sleep(0) (no limit), as a
# line waiting for its call does.
#
# Usage: [IDLE=loop|wait] bench/lines_bench.sh [N ...]   (run from anywhere; not in CI)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/windrelle"
IDLE_SECONDS=10
# After "all loaded" every run thread waits for CPU headroom before its script starts; with
# thousands of lines that start-up phase lasts tens of seconds. The settle time (N / 40 s,
# at least 5 s; SETTLE in the environment overrides it) lets it pass, and the CPU used
# during it is reported as "start CPU %".
QUIT_TIMEOUT=120

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWINDRELLE_TESTS=OFF >/dev/null
cmake --build "$ROOT/build" -j2 --target windrelle >/dev/null

COUNTS=("$@")
[ "${#COUNTS[@]}" -gt 0 ] || COUNTS=(500 2000 4000)
TICKS=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks (fields 14 and 15 of /proc/PID/stat, counted
# after the command name in parentheses).
cpu_ticks() {
  local rest
  rest=$(sed 's/^.*) //' "/proc/$1/stat")
  awk '{ print $12 + $13 }' <<<"$rest"
}
status_field() {
  awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}
now_ms() { date +%s%3N; }

echo "idle script: ${IDLE:-loop}"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s  %10s  %12s  %12s  %8s  %14s  %12s\n' lines "load s" "VmRSS MiB" "KiB/line" threads \
  "idle CPU %" "start CPU %"

for N in "${COUNTS[@]}"; do
  DIR=$(mktemp -d /tmp/windrelle_lines_XXXXXX)
  export WINDRELLE_INSTANCE="lines-bench-$$-$N"
  cat >"$DIR/RoRurRun.cfg" <<CFG
VIR_LINES_NUM = $N
TOTAL_LINES_NUM = $((N + 1000))
LOAD_DELAY = 5
LANGUAGE_TYPE = ENGLISH
IS_WRITE_LOG = 1
LOG_FILE = msg_log.txt
0-$((N - 1)) = idle.kvs
CFG
  if [ "${IDLE:-loop}" = wait ]; then
    printf 'while(1)\n{\nSleep(0)\n}\nreturn(0)\n' >"$DIR/idle.kvs"
  else
    printf 'while(1)\n{\nSleep(1)\n}\nreturn(0)\n' >"$DIR/idle.kvs"
  fi

  START=$(now_ms)
  (cd "$DIR" && exec "$BIN" >stdout.txt 2>stderr.txt) &
  PID=$!

  # All lines loaded: the last load thread printed the count and the run has ended.
  DEADLINE=$(( $(date +%s) + N / 5 + 120 ))
  LOADED=0
  while [ "$(date +%s)" -lt "$DEADLINE" ] && kill -0 "$PID" 2>/dev/null; do
    if grep -q "loadLinesCount=$N\$" "$DIR/stdout.txt" 2>/dev/null &&
       grep -qs 'Run End\.' "$DIR"/msg_log*.txt; then
      LOADED=1
      break
    fi
    sleep 0.2
  done
  LOAD_MS=$(( $(now_ms) - START ))
  if [ "$LOADED" = 1 ]; then
    SETTLE_SECONDS=${SETTLE:-$(( N / 40 > 5 ? N / 40 : 5 ))}
    S0=$(cpu_ticks "$PID")
    ST0=$(now_ms)
    sleep "$SETTLE_SECONDS"
    S1=$(cpu_ticks "$PID")
    ST1=$(now_ms)
    RSS_KB=$(status_field "$PID" VmRSS)
    THREADS=$(status_field "$PID" Threads)
    T0=$(now_ms)
    C0=$(cpu_ticks "$PID")
    sleep "$IDLE_SECONDS"
    C1=$(cpu_ticks "$PID")
    T1=$(now_ms)
    awk -v n="$N" -v ms="$LOAD_MS" -v rss="$RSS_KB" -v th="$THREADS" -v c="$((C1 - C0))" \
        -v hz="$TICKS" -v s="$(( T1 - T0 ))" -v sc="$((S1 - S0))" -v ss="$(( ST1 - ST0 ))" 'BEGIN {
      printf "%6d  %10.1f  %12.1f  %12.1f  %8d  %14.1f  %12.1f\n", n, ms / 1000, rss / 1024,
             rss / n, th, 100 * c / hz / (s / 1000), 100 * sc / hz / (ss / 1000) }'
  else
    echo "$N lines: not all loaded after $(( LOAD_MS / 1000 )) s (see $DIR)" >&2
  fi

  Q0=$(now_ms)
  "$BIN" --quit >/dev/null 2>&1 || true
  QUIT_END=$(( $(date +%s) + QUIT_TIMEOUT ))
  while kill -0 "$PID" 2>/dev/null && [ "$(date +%s)" -lt "$QUIT_END" ]; do sleep 0.05; done
  if ! kill -0 "$PID" 2>/dev/null; then
    awk -v n="$N" -v ms="$(( $(now_ms) - Q0 ))" 'BEGIN { printf "%6d lines: quit to exit %.2f s\n", n, ms / 1000 }'
  fi
  if kill -0 "$PID" 2>/dev/null; then
    echo "$N lines: still running ${QUIT_TIMEOUT} s after --quit; terminated" >&2
    kill -TERM "$PID" 2>/dev/null || true
    sleep 5
    kill -KILL "$PID" 2>/dev/null || true
  fi
  wait "$PID" 2>/dev/null || true
  if [ "$LOADED" = 1 ]; then rm -rf "$DIR"; fi
done
