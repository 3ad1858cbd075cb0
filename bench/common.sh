# Shared by the benchmark scripts, which source it after setting $work (their scratch folder)
# and $python: timing helpers, the note on a busy machine, and a loopback test server run in
# the background and stopped by its PID.

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

# note_load <line> [<line>...]: sets load_before and, when the machine is busy, says why the
# figures suffer in the lines given.
note_load() {
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  if awk -v l="$load_before" 'BEGIN { exit !(l > 0.5) }'; then
    echo "note: load average is $load_before before the run; $1"
    shift
    local line
    for line in "$@"; do echo "      $line"; done
  fi
}

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

# start_server <what failed to start> <arguments for python...>: runs one of the test servers
# (tests/support/*server.py) on a free port, which it prints as "PORT <n>"; sets port and
# server_pid, or ends the script saying why the server did not start.
start_server() {
  local what=$1
  shift
  "$python" "$@" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(awk '/^PORT / { print $2 }' "$work/server.out")
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "$what did not start: $(cat "$work/server.err")" >&2
    exit 1
  fi
}
