# shellcheck shell=bash
# The one shell library of the project's bash scripts: the checks of .ci,
# the kernel scripts, the recipes, the benchmarks and the tools' tests source
# it (`source "$(dirname "${BASH_SOURCE[0]}")/../support/lib.sh"` or the like).
# It holds what each of them would otherwise write again:
#   fail MESSAGE...           the message on standard error, prefixed with
#                             $script_name (default: the script's own name),
#                             then exit $fail_status (default 1);
#   scratch NAME, remove_at_exit FOLDER: a new folder, removed when the
#                             script exits, however it exits:
#                             `work=$(scratch NAME) && remove_at_exit "$work"`;
#   on_exit FUNCTION          FUNCTION called at exit with the script's exit
#                             status as $1 (also in $exit_status), before
#                             the scratch folders go; the script still ends
#                             with that status (a script sets no EXIT trap
#                             of its own);
#   step TITLE...            a step of a CI tier begins: "== TITLE", after
#                             "-- TITLE: N s" of the step before it; the
#                             last step's line is the caller's own;
#   wait_until SECONDS CMD... CMD every 50 ms until it succeeds, for at most
#                             SECONDS: every wait is bounded;
#   expect_unchanged BEFORE AFTER WHAT: the host as a check found it;
#   case_ok / case_failed, cases_end: a table of cases, each reported on a
#                             line, their failures counted and summed up;
#   expect_transfer_through SERVER SCRATCH: 1 MiB through a server on
#                             loopback, checked (its status, its standard
#                             error, the bytes);
#   and the ports and readiness of a receiver, which never reports the port
#   it listens on. The ports are read from the kernel's TCP tables
#   (/proc/net/tcp and tcp6) of the caller's network namespace, or of the
#   one named by PORTS_NETNS (read through `ip netns exec`), as in
#   `PORTS_NETNS=NS wait_until 10 port_listening 9443`.

fail() { # fail MESSAGE...
  echo "${script_name:-${0##*/}}: $*" >&2
  exit "${fail_status:-1}"
}

lib_exit_actions=() lib_scratch=() exit_status=
# shellcheck disable=SC2317  # run by the trap
lib_at_exit() {
  exit_status=$?
  local action
  for action in "${lib_exit_actions[@]}"; do "$action" "$exit_status" || true; done
  ((${#lib_scratch[@]} == 0)) || rm -rf -- "${lib_scratch[@]}"
}  # bash ends the script with the status the trap began with
trap lib_at_exit EXIT

on_exit() { # on_exit FUNCTION: FUNCTION STATUS is called at exit
  lib_exit_actions+=("$1")
}

scratch() { # scratch NAME: prints a new folder $TMPDIR/NAME.XXXXXXXX, for remove_at_exit
  mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXXXX" || fail "cannot make a scratch folder"
}
remove_at_exit() { # remove_at_exit FOLDER...
  lib_scratch+=("$@")
}

# The CI tiers' steps: each starts with "== TITLE" and ends with
# "-- TITLE: N s", printed when the next one starts.
step_title='' step_start=$SECONDS
step() { # step TITLE...
  [[ -z $step_title ]] || echo "-- $step_title: $((SECONDS - step_start)) s"
  step_title="$*" step_start=$SECONDS
  echo "== $step_title"
}

# The host as a check found it (a listing it made before, one after):
# unchanged, or the difference shown and exit 1.
expect_unchanged() { # expect_unchanged BEFORE AFTER WHAT
  diff "$1" "$2" >&2 || fail "$3 changed"
  echo "-- $3: unchanged"
}

# A table of cases: each case ends with case_ok or case_failed; cases_end
# sums them up and fails when any failed.
case_failures=0
case_ok() { echo "ok   $*"; }
case_failed() { # case_failed NAME WHY [OUTPUT]
  echo "FAIL $1: $2" >&2
  [[ -z ${3:-} ]] || printf '     %s\n' "${3//$'\n'/$'\n'     }" >&2
  case_failures=$((case_failures + 1))
}
cases_end() { # cases_end WHAT
  if ((case_failures)); then
    echo "$case_failures cases of $1 differ from what they expect" >&2
    exit 1
  fi
  echo "every case of $1 as expected"
}

# Prints "LOCAL_PORT REMOTE_PORT STATE INODE" for every TCP socket here,
# IPv4 and IPv6; STATE is the kernel's hex code (0A: listening).
tcp_sockets() {
  local _ local_address remote_address state inode
  local reader=(tail -qn +2)
  [[ -z ${PORTS_NETNS:-} ]] || reader=(ip netns exec "$PORTS_NETNS" tail -qn +2)
  "${reader[@]}" /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    while read -r _ local_address remote_address state _ _ _ _ _ inode _; do
      echo "$((16#${local_address##*:})) $((16#${remote_address##*:})) $state $inode"
    done
}

# Prints a port that no socket here uses now, at either end, below the range
# the kernel hands out for outgoing connections (32768 and up). A parallel
# run may still take it first: a caller retries on "address already in use".
free_port() {
  local used port
  used=" $(tcp_sockets | while read -r local_port remote_port _; do echo "$local_port $remote_port"; done | xargs) "
  while :; do
    port=$((20000 + SRANDOM % 12000))
    [[ $used == *" $port "* ]] || break
  done
  echo "$port"
}

# True when some socket here listens on PORT.
port_listening() { # port_listening PORT
  tcp_sockets | awk -v port="$1" '$1 == port && $3 == "0A" { found = 1 } END { exit !found }'
}

# Prints the port of each socket that process PID holds and listens on;
# fails when it holds none.
listening_ports_of() { # listening_ports_of PID
  local local_port state inode fd found=1
  while read -r local_port _ state inode; do
    [[ $state == 0A ]] || continue
    for fd in /proc/"$1"/fd/*; do
      if [[ $(readlink "$fd" 2>/dev/null) == "socket:[$inode]" ]]; then
        echo "$local_port"
        found=0
      fi
    done
  done < <(tcp_sockets)
  return "$found"
}

# True when process PID holds a socket listening on PORT.
pid_listening_on() { # pid_listening_on PID PORT
  listening_ports_of "$1" | grep -qx "$2"
}

# Runs COMMAND... every 50 ms until it succeeds (status 0) or SECONDS have
# passed; fails in the second case. Every wait goes through here, so none is
# unbounded.
wait_until() { # wait_until SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# expect_transfer_through SERVER SCRATCH sends 1 MiB on loopback through a
# server (an installed one: the package checks) and exits 1 unless it ends
# with status 0, nothing on standard error and the same bytes. Port 0 lets
# the kernel pick a free port; the server does not report it, so it is read
# from its listening socket (the server is the child of timeout).
# server_pid holds the server while it runs, for the caller's cleanup.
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
