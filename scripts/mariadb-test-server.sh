#!/usr/bin/env bash
# A throw-away MariaDB server for the tests, in its own directory, on a Unix
# socket and a loopback port; nothing of the machine's own server is used.
#
#   mariadb-test-server.sh start DIR   make DIR (data files on first use), start the
#                                      server, create the user "wr" (password "wr-pass")
#                                      and the database "shop"; DIR/status says
#                                      "ready", or "absent" when no server is installed
#   mariadb-test-server.sh stop DIR    stop it (the data files stay until DIR goes)
#
# DIR/socket is the socket, DIR/port the TCP port on 127.0.0.1.
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

server=$(command -v mariadbd || true)
[[ -z $server && -x /usr/sbin/mariadbd ]] && server=/usr/sbin/mariadbd

source "$(dirname "$0")/test-server-lib.sh"

stop() { stop_pid 300; }

start() {
  rm -f "$dir/status"
  if [[ -z $server ]]; then
    echo absent >"$dir/status"
    echo "mariadbd is not installed: the MariaDB tests will be skipped" >&2
    return 0
  fi
  stop
  if [[ ! -d $dir/data/mysql ]]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
  fi
  local port attempt
  port=$(cat "$dir/port" 2>/dev/null || free_port)
  # A port taken between the test for it and the server's bind: another port, a few times.
  for attempt in 1 2 3 4 5; do
    if launch "$port"; then return 0; fi
    grep -q "Address already in use" "$dir/error.log" 2>/dev/null || break
    stop
    rm -f "$dir/port"
    port=$(free_port)
  done
  echo "the MariaDB test server did not start; see $dir/error.log" >&2
  cat "$dir/error.log" >&2 || true
  stop
  return 1
}

# Starts the server on port and waits until it answers: 0 when it is ready.
launch() {
  local port=$1
  rm -f "$dir/error.log"
  "$server" --no-defaults --datadir="$dir/data" --socket="$dir/socket" --port="$port" \
    --bind-address=127.0.0.1 --user=root --pid-file="$dir/pid" --log-error="$dir/error.log" \
    --skip-log-bin --character-set-server=utf8mb4 --innodb-buffer-pool-size=16M --innodb-log-file-size=8M \
    --loose-innodb-use-native-aio=0 --max-connections=400 >/dev/null 2>&1 &
  local server_pid=$!
  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/socket" -uroot ping >/dev/null 2>&1; then
      mariadb --no-defaults --socket="$dir/socket" -uroot -e "
        CREATE USER IF NOT EXISTS 'wr'@'%' IDENTIFIED BY 'wr-pass';
        CREATE USER IF NOT EXISTS 'wr'@'localhost' IDENTIFIED BY 'wr-pass';
        GRANT ALL ON *.* TO 'wr'@'%';
        GRANT ALL ON *.* TO 'wr'@'localhost';
        CREATE DATABASE IF NOT EXISTS shop;"
      echo "$port" >"$dir/port"
      echo ready >"$dir/status"
      return 0
    fi
    # A server that has ended (a port in use) will not answer.
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
