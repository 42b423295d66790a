# Shared by the throw-away test servers (scripts/*-test-server.sh): sourced, not run.
# Both expect $dir, the server's directory, with its process id in $dir/pid.

# Stops the server of $dir/pid: SIGTERM, up to $1 tenths of a second for it to go, then SIGKILL.
stop_pid() {
  [[ -f $dir/pid ]] || return 0
  local pid
  pid=$(cat "$dir/pid")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 "$1"); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/pid"
}

# A port below the kernel's range of ephemeral ports (32768 and up by default), so that no
# outgoing connection of another test holds it.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 12000))
    if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return
    fi
  done
  echo 0
}
