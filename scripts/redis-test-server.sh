#!/usr/bin/env bash
# A throw-away Redis server for the tests, in its own directory, on a Unix socket and a
# loopback port; nothing of the machine's own server is used.
#
#   redis-test-server.sh start DIR     start it (append-only file on, in DIR); DIR/status
#                                      says "ready", or "absent" when no server is installed
#   redis-test-server.sh stop DIR      stop it (its files stay until DIR goes)
#   redis-test-server.sh restart DIR   stop it and start it again on the same socket and port
#
# DIR/redis.sock is the socket, DIR/port the TCP port on 127.0.0.1.
set -euo pipefail
cmd=${1:?start, stop or restart}
dir=${2:?directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

server=$(command -v redis-server || true)
[[ -z $server && -x /usr/bin/redis-server ]] && server=/usr/bin/redis-server

source "$(dirname "$0")/test-server-lib.sh"

stop() { stop_pid 100; }

start() {
  rm -f "$dir/status"
  if [[ -z $server ]]; then
    echo absent >"$dir/status"
    echo "redis-server is not installed: the Redis tests will be skipped" >&2
    return 0
  fi
  stop
  local port
  if [[ -f $dir/port ]]; then port=$(cat "$dir/port"); else port=$(free_port); fi
  echo "$port" >"$dir/port"
  local sock=$dir/redis.sock
  "$server" --port "$port" --bind 127.0.0.1 --unixsocket "$sock" --unixsocketperm 700 \
    --dir "$dir" --appendonly yes --appendfsync always --save "" \
    --daemonize yes --pidfile "$dir/redis.pid" --logfile "$dir/redis.log" >/dev/null
  for _ in $(seq 1 100); do
    [[ -S $sock && -f $dir/redis.pid ]] && break
    sleep 0.1
  done
  cp "$dir/redis.pid" "$dir/pid"
  echo ready >"$dir/status"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  *) echo "start, stop or restart" >&2; exit 2 ;;
esac
