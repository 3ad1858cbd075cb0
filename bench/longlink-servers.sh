# shellcheck shell=bash
# The servers and the relay of bench/longlink.sh, sourced after bench/common.sh with $work,
# $python, $root, $relay_py and $server_host set. Everything started here is stopped by its
# PID (stop_all).

pids=()

stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}

# free_ports <n>: n TCP ports free on 127.0.0.1 and on $server_host alike (the relay listens
# on the one, the server on the other, under the same number).
free_ports() {
  "$python" - "$1" "$server_host" <<'EOF'
import random, socket, sys
n, other = int(sys.argv[1]), sys.argv[2]
found = []
while len(found) < n:
    port = random.randint(20000, 39999)
    try:
        for host in ("127.0.0.1", other):
            s = socket.socket()
            s.bind((host, port))
            s.close()
    except OSError:
        continue
    if port not in found:
        found.append(port)
print(" ".join(map(str, found)))
EOF
}

# make_user_key: a key of the current user for the sshd of this run; sets user_key.
make_user_key() {
  user_key=$work/user_key
  ssh-keygen -q -t ed25519 -N "" -f "$user_key"
  cp "$user_key.pub" "$work/authorized_keys"
  ssh-keygen -q -t ed25519 -N "" -f "$work/ssh_host_key"
  ssh_fingerprint=$(ssh-keygen -lf "$work/ssh_host_key.pub" | awk '{ print $2 }')
  export USER=${USER:-$(id -un)}
}

# start_ftp <kind: plain|explicit|nocheck> <host>: the project's FTP server with a passive
# port range of its own; sets <kind>_port, <kind>_root, <kind>_passive (the data ports) and,
# for TLS, ftps_ca. nocheck is plain FTP with every checksum command switched off, as many
# common servers are: uploads there are checked by reading back.
start_ftp() {
  local kind=$1 host=$2 ports
  read -ra ports <<<"$(free_ports 2)"
  local root_dir=$work/root-$kind
  rm -rf "$root_dir"
  mkdir -p "$root_dir/in"
  local tls=()
  [ "$kind" = nocheck ] && tls=(--fault checksums:none)
  if [ "$kind" = explicit ]; then
    mkdir -p "$work/certs"
    tls=(--tls explicit --certificate ca-signed --cert-dir "$work/certs")
  fi
  : >"$work/server.out" # start_server reads it before the server's shell may have made it
  # One passive port: the clients take turns, and each upload opens one data connection.
  start_server "the $kind FTP server" "$root/tests/support/ftpserver.py" --root "$root_dir" \
    --user bench --password bench --host "$host" --port "${ports[0]}" --log "$work/ftp.log" \
    --passive-ports "${ports[1]}-${ports[1]}" "${tls[@]}"
  pids+=("$server_pid")
  server_pid=
  if [ "$kind" = explicit ]; then
    ftps_port=$port ftps_root=$root_dir ftps_passive=${ports[1]} ftps_ca=$work/certs/ca.pem
  elif [ "$kind" = nocheck ]; then
    nocheck_port=$port nocheck_root=$root_dir nocheck_passive=${ports[1]}
  else
    ftp_port=$port ftp_root=$root_dir ftp_passive=${ports[1]}
  fi
}

# start_sshd <host>: OpenSSH's sshd with a configuration of this run, key login for the
# current user only; sets ssh_port and ssh_root (where the clients store).
start_sshd() {
  local host=$1
  ssh_port=$(free_ports 1)
  ssh_root=$work/root-ssh
  rm -rf "$ssh_root"
  mkdir -p "$ssh_root"
  # Run as root, sshd wants its privilege separation folder.
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  cat >"$work/sshd_config" <<EOF
Port $ssh_port
ListenAddress $host
HostKey $work/ssh_host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.err" &
  pids+=($!)
  echo "[127.0.0.1]:$ssh_port $(cat "$work/ssh_host_key.pub")" >"$work/known_hosts"
  for _ in $(seq 50); do
    "$python" -c "import socket,sys; socket.create_connection(('$host', $ssh_port), 1)" 2>/dev/null && return
    sleep 0.1
  done
  echo "sshd did not start: $(cat "$work/sshd.err")" >&2
  exit 1
}

# start_servers <rtt ms>: the three servers, on 127.0.0.1 for loopback, else on $server_host
# behind the relay.
start_servers() {
  local host=127.0.0.1
  [ "$1" = 0 ] || host=$server_host
  start_ftp plain "$host"
  start_ftp nocheck "$host"
  start_ftp explicit "$host"
  start_sshd "$host"
}

# start_relay <rtt ms> <Mbit/s>: one relay process for every port of the servers.
start_relay() {
  local maps=() p
  for p in "$ftp_port" "$ftp_passive" "$nocheck_port" "$nocheck_passive" "$ftps_port" \
    "$ftps_passive" "$ssh_port"; do
    maps+=(--map "$p:$server_host:$p")
  done
  "$python" "$relay_py" link --rtt-ms "$1" --rate-mbit "$2" --stats "$work/relay.stats" \
    "${maps[@]}" >"$work/relay.out" 2>"$work/relay.err" &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q READY "$work/relay.out" && return
    sleep 0.1
  done
  echo "the relay did not start: $(cat "$work/relay.err")" >&2
  exit 1
}
