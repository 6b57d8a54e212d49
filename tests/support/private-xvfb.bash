# Starts a private X server (Xvfb) on a display number no other server holds.
# Sourced by with-display and wine-session, so that every private display the
# tests and benchmarks start chooses its number the same way:
#   source tests/support/private-xvfb.bash
#   start_private_xvfb [--detached] WORKDIR [XVFB ARGS...]  # sets xvfb_pid, display
#   stop_private_xvfb PID
# --detached starts the server in a session of its own, for a server that
# outlives the script that started it (the Wine session's).
#
# Why not Xvfb's own choice (-displayfd without a number): a server started
# with -displayfd writes no lock file, and Xvfb decides a number is free by
# its abstract socket, which is private to a network namespace. A display
# held at a controller site (its own network namespace) therefore looks free
# to a server outside, which then replaces that display's socket file, and
# the console at the site can no longer connect. And Xvfb's lock files trust
# a process id, which inside a process namespace names nobody.
#
# So each server first takes a kernel lock on its number (such locks hold
# across namespaces), checks that no socket or lock file of another server
# is there, and only then starts on that number. The lock's descriptor is
# inherited by the server, so the number stays claimed until the server has
# ended, even after the script that started it has gone.
#
# Xvfb writes the number to the descriptor once it is ready; reading it
# through a pipe waits exactly until then (or until it has died, which ends
# the pipe empty), however slow the machine is.
start_private_xvfb() {
  local launcher=()
  if [[ $1 == --detached ]]; then
    launcher=(setsid)
    shift
  fi
  local workdir=$1
  shift
  local number=0 attempt claim
  display=
  xvfb_pid=
  for attempt in $(seq 1 20); do
    while :; do
      # A lock file this user cannot open (another user's run) counts as taken.
      if { exec {claim}>"/tmp/.kv-display-$number.lock"; } 2>/dev/null; then
        if flock -n "$claim" && [[ ! -e /tmp/.X$number-lock && ! -e /tmp/.X11-unix/X$number ]]; then break; fi
        exec {claim}>&-
      fi
      number=$((number + 1))
    done
    rm -f "$workdir/display"
    mkfifo "$workdir/display"
    "${launcher[@]}" Xvfb ":$number" -displayfd 3 -nolisten tcp "$@" 3>"$workdir/display" </dev/null >"$workdir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 300 display <"$workdir/display" || true
    # The server now holds the claim itself; this shell lets go of its copy,
    # so the number is free exactly when the server has ended.
    exec {claim}>&-
    [[ -n $display ]] && return 0
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    number=$((number + 1))
  done
  echo "Xvfb did not start" >&2
  cat "$workdir/xvfb.log" >&2
  return 1
}

# Ends a server started above and waits until it has gone (it need not be
# this shell's child), so its socket is removed before its number is free.
stop_private_xvfb() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  # A child is reaped here; another process is watched until it has gone.
  wait "$pid" 2>/dev/null || true
  local _
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}
