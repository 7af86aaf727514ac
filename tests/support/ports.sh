# shellcheck shell=bash
# Ports and readiness for the scripts that start a receiver, which never
# reports the port it listens on: bench/run, bench/multipath,
# tests/recipes/run_recipe and .ci/check-package source this file. Everything
# reads the kernel's TCP tables (/proc/net/tcp and tcp6) of the caller's
# network namespace, or of the one named by PORTS_NETNS (read through
# `ip netns exec`), as in `PORTS_NETNS=NS wait_until 10 port_listening 9443`.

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
# passed; fails in the second case. Every wait for a receiver goes through
# here, so none is unbounded.
wait_until() { # wait_until SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
