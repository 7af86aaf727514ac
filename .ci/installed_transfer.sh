# shellcheck shell=bash
# Sourced by the package checks (.ci/check-package, .ci/check-rpm):
# expect_transfer_through SERVER SCRATCH sends 1 MiB on loopback through an
# installed server and exits 1 unless it ends with status 0, nothing on
# standard error and the same bytes. Port 0 lets the kernel pick a free port;
# the server does not report it, so it is read from its listening socket
# (the server is the child of timeout). server_pid holds the server while it
# runs, for the caller's cleanup. Every wait is bounded.
# shellcheck source=tests/support/ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/ports.sh"

server_pid=
transfer_port=

server_listens() {
  local child
  child="$(cat "/proc/$server_pid/task/$server_pid/children" 2>/dev/null)" &&
    transfer_port="$(listening_ports_of "${child% }" | head -n 1)" && [[ -n $transfer_port ]]
}

expect_transfer_through() { # expect_transfer_through SERVER SCRATCH
  local server=$1 scratch=$2 status=0
  head -c 1M /dev/urandom >"$scratch/in"
  timeout 20 "$server" --enc none --port 0 >"$scratch/out" 2>"$scratch/err" &
  server_pid=$!
  wait_until 10 server_listens || { echo "transfer: the server did not listen within 10 s" >&2; exit 1; }
  # shellcheck disable=SC2016  # the inner shell expands its own arguments
  timeout 10 bash -c 'cat "$1" >/dev/tcp/127.0.0.1/"$2"' _ "$scratch/in" "$transfer_port"
  wait "$server_pid" || status=$?
  server_pid=
  if [[ $status != 0 ]] || [[ -s "$scratch/err" ]] || ! cmp "$scratch/in" "$scratch/out"; then
    cat "$scratch/err" >&2
    echo "transfer: status $status" >&2
    exit 1
  fi
  echo "-- 1 MiB through the installed server on 127.0.0.1:$transfer_port: status 0, identical bytes"
}
