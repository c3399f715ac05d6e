#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel and runs the gateway on one machine:
# the test cloud server from tools/ on 127.0.0.1 with a certificate made for this run, its
# test key pinned through a settings file made for this run (XDG_CONFIG_HOME points at the
# run folder), and the virtual serial port companion. Arguments go to the gateway
# (for example --text).
#
# One run at a time per tree: the run holds a lock on build-run/run.lock for as long as this
# script or its gateway lives, and a second run.sh refuses to start rather than delete the
# first one's folder (its settings, the server's copy and the port's link), naming the
# processes that hold the lock. The server and the companion do not hold it.
#
# The server and the companion start in the background; the script waits for each one's
# line of readiness by the clock (at most start_wait seconds each, however loaded the
# machine), and ends with status 1, saying which did not start and showing its output,
# when one ends or stays silent that long.
#
# The gateway's end is the gateway's: the server and the companion run in sessions of their
# own (setsid), so no signal of the terminal reaches them (Ctrl-C, Ctrl-\, a closed
# terminal's hangup), and the server ignores SIGTERM, SIGHUP and SIGINT as well (a log-out
# that signals every process of the session); while the gateway runs, this script takes
# those signals without acting on them (a closed terminal, a log-out and Ctrl-C reach the
# gateway directly, as the terminal's foreground process group). Only once the gateway has
# ended, within its own bounds, are the server and the companion stopped (the server's QUIT
# command, SIGTERM to the companion, which then has no reader to hand anything to; SIGKILL
# to what is left after stop_wait seconds), so that the gateway's final read and delivery
# find them there. Before the gateway starts, a signal ends the run and everything it started.
#
# Nothing the run started outlives it where this script is killed outright (SIGKILL, the OOM
# killer): a watcher that notices the script's end without its word that the run's end is
# done does that end, in the same order (see below), and the server ends by itself when
# neither the script nor the watcher is left to send it commands.
set -euo pipefail
# A closed terminal hangs up its session leader, and the terminal's foreground process group
# only once that leader has ended (a shell forwards the hangup to its jobs before it ends).
# Where this script is the leader (a terminal that runs it directly, not through a shell), it
# runs itself again as its child, in the same process group, and ends at a hangup at once, so
# that the hangup reaches the gateway; at the other signals it waits for the run's end.
if [ -z "${NIMBREL_RUN_INNER:-}" ] && [ "$(cut -d' ' -f6 /proc/$$/stat 2>/dev/null)" = "$$" ]; then
  trap ':' INT TERM QUIT
  inner=0
  NIMBREL_RUN_INNER=1 bash "$0" "$@" || inner=$?
  exit "$inner"
fi
cd "$(dirname "$0")/.."
top=$(pwd)
mkdir -p build-run
exec 8>>build-run/run.lock
if ! flock -n 8; then
  # The processes that have the lock's file open, this one aside: the run's script and its
  # gateway (what else the script ran while it builds or starts, for a moment).
  lock_file="$(cd build-run && pwd -P)/run.lock"
  holders=$(
    exec 8>&-
    find /proc/[0-9]*/fd -maxdepth 1 -lname "$(printf '%s' "$lock_file" | sed 's/[][*?\\]/\\&/g')" \
      -printf '%h\n' 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/fd$|\1|p' | sort -un | grep -vx "$$" || true
  )
  echo "run.sh: another run of Nimbrel in this tree is still running (build-run/run is in use)." >&2
  gateway=""
  if [ -n "$holders" ]; then
    echo "These processes hold its lock (build-run/run.lock):" >&2
    for pid in $holders; do
      command=$(tr "\\0" " " 2>/dev/null <"/proc/$pid/cmdline" | sed "s/ $//")
      [ -n "$command" ] || continue
      echo "  $pid  $command" >&2
      case $command in *app/nimbrel*) gateway=$pid ;; esac
    done
  else
    echo "No process of this account holds its lock (build-run/run.lock) now: it may just have ended." >&2
  fi
  if [ -n "$gateway" ]; then
    echo "End its gateway (process $gateway) first: \"quit\" in its text view, or close its window." >&2
  elif [ -n "$holders" ]; then
    echo "End that run first (Ctrl-C where it runs, or end the processes above)." >&2
  fi
  exit 1
fi
bash scripts/setup-deps.sh
# The same build type and options as the optimised build of scripts/test.sh, so that a
# compiler cache serves both.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_SANITIZE= -DNIMBREL_BENCH=OFF
jobs=$(nproc)
if [ "$jobs" -gt 3 ]; then jobs=3; fi
cmake --build build-run -j "$jobs" --target nimbrel nimbrel-virtual-port nimbrel-kr2gen nimbrel-kr2-transcribe

run="$top/build-run/run"
# The last run's copy of the transcript is kept beside the new run's folder (one only: the
# run before it is replaced).
previous_copy="$top/build-run/server-copy.previous.xml"
kept=""
if [ -f "$run/server-copy.xml" ]; then
  mv -f "$run/server-copy.xml" "$previous_copy"
  kept="
  the last run's copy $previous_copy"
fi
rm -rf "$run"
mkdir -p "$run/config/Vellory/Nimbrel"
chmod 700 "$run" "$run/config" "$run/config/Vellory" "$run/config/Vellory/Nimbrel"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
  export XDG_RUNTIME_DIR="$run/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
# The run's ring; under a check of the README (scripts/readme-check.sh) it carries the
# check's token, so that it never meets the ring of the user's own run in another checkout.
ring="Global\\nimbrel-run-$(id -u)${NIMBREL_TEST_RUN:+-$NIMBREL_TEST_RUN}"

# The test server's certificate for 127.0.0.1, signed by the test key that is pinned below.
key="$top/tests/data/x509/ca.key"
openssl req -x509 -new -key "$key" -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -addext basicConstraints=critical,CA:FALSE -addext keyUsage=digitalSignature,keyEncipherment \
  -addext extendedKeyUsage=serverAuth -days 2 -sha256 -out "$run/server-cert.pem" 2>/dev/null
modulus=$(openssl rsa -in "$key" -noout -modulus 2>/dev/null | sed 's/^Modulus=//')

# Each program this script started, as "pid:how": its own session, so a signal goes to its
# process group (a wrapper's children too); QUIT is the server's command on its pipe.
pids=()
stop_wait=5
# How long the watcher (below) gives a gateway it closed to end, before it stops the server
# and the companion all the same: more than the gateway's own bounds for the end of a run.
gateway_wait=120
cleanup() {
  local entry pid deadline
  # A pipe whose reader has gone (a server that ended) takes no command, and ends nothing.
  trap '' PIPE
  for entry in "${pids[@]}"; do
    if [ "${entry#*:}" = QUIT ]; then
      { printf 'QUIT\n' >&9; } 2>/dev/null || true
    else
      kill "-${entry#*:}" -- "-${entry%%:*}" 2>/dev/null || true
    fi
  done
  deadline=$((SECONDS + stop_wait))
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  # The run's end is done: the watcher ends without acting.
  { printf 'done\n' >&7; } 2>/dev/null || true
  exec 7>&- 9>&-
  wait 2>/dev/null || true
}
trap cleanup EXIT
# Before the gateway runs, a signal ends the run (the EXIT trap stops what it started).
trap 'exit 130' INT
trap 'exit 129' HUP
trap 'exit 143' TERM
trap 'exit 131' QUIT

# Waits until process $2 has written a line that sed script $4 prints (its first one) into
# its output file $3, and puts what it printed in $ready. The wait is bounded by the clock,
# not by a number of looks; the output file may not exist yet when the wait begins. When
# the process ends or stays silent for start_wait seconds, says that $1 did not start,
# shows its output and ends the run with status 1.
start_wait=60
ready=""
wait_ready() {
  local what=$1 pid=$2 log=$3 script=$4 deadline=$((SECONDS + start_wait)) why
  while :; do
    ready=$(sed -n "$script" "$log" 2>/dev/null) || ready=""
    [ -n "$ready" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      why="it ended"
      break
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      why="it did not say it was ready within $start_wait seconds"
      break
    fi
    sleep 0.1
  done
  echo "run.sh: $what did not start ($why); its output ($log):" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}

# The server reads commands from a pipe (fd 9) whose write ends only this script and the
# watcher hold: it runs until the QUIT command, or until both are gone.
exec 9> >(
  trap '' TERM HUP INT
  exec setsid python3 tools/cloud_test_server.py --cert "$run/server-cert.pem" --key "$key" \
    --out "$run/server-copy.xml" --timeout 86400 >"$run/server.log" 2>&1 8>&-
)
server=$!
pids+=("$server:QUIT")

# The watcher does this script's end when this script is gone without doing it (SIGKILL,
# the OOM killer). It reads a pipe (fd 7) whose write end only this script holds, and on it
# the gateway's and the companion's process ids (each one's launcher writes its own before
# the program starts, so none starts unseen), until this script says "done" at its end.
# When the pipe reads its end without that word, it ends the run in the script's order: a
# close for the gateway (SIGTERM), waited for up to gateway_wait seconds, then QUIT for the
# server and SIGTERM for the companion, and SIGKILL to what is left after stop_wait seconds.
# It runs in a session of its own, ignores the signals of a terminal and of a log-out, and
# holds nothing of the run but its pipe and the server's.
watcher='
trap "" INT TERM HUP QUIT PIPE
stop_wait=$1 gateway_wait=$2 server=$3 gateway="" companion=""
# Whether process $1 lives: not gone, and not ended and waiting to be reaped.
lives() {
  local stat
  stat=$(sed "s/.*) //" "/proc/$1/stat" 2>/dev/null) && [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}
while read -r what pid; do
  case $what in
    done) exit 0 ;;
    gateway) gateway=$pid ;;
    companion) companion=$pid ;;
  esac
done
if [ -n "$gateway" ] && lives "$gateway" && kill -TERM "$gateway" 2>/dev/null; then
  deadline=$((SECONDS + gateway_wait))
  while lives "$gateway" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
fi
printf "QUIT\n" >&9
exec 9>&-
if [ -n "$companion" ]; then kill -TERM -- "-$companion" 2>/dev/null; fi
deadline=$((SECONDS + stop_wait))
for group in $server $companion; do
  while kill -0 -- "-$group" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL -- "-$group" 2>/dev/null
done
exit 0'
exec 7> >(exec setsid bash -c "$watcher" "run.sh watcher of $run" "$stop_wait" "$gateway_wait" "$server" \
  8>&- >/dev/null 2>&1)

wait_ready "the test cloud server" "$server" "$run/server.log" '/^PORT /{s///p;q;}'
port=$ready

cat >"$run/config/Vellory/Nimbrel/Nimbrel.ini" <<EOF
[Settings]
Host=127.0.0.1
Port=$port
PinnedKeyModulus=$modulus
PinnedKeyExponent=010001
RingName=$ring
SessionCode=DEMO
EOF
chmod 600 "$run/config/Vellory/Nimbrel/Nimbrel.ini"

(
  echo "companion $BASHPID" >&7
  exec setsid build-run/tools/nimbrel-virtual-port --ring "$ring" >"$run/virtual-port.log" 2>&1 7>&- 8>&- 9>&-
) &
pids+=("$!:TERM")
wait_ready "the virtual serial port companion" "$!" "$run/virtual-port.log" \
  '/^Halvora virtual serial port: /{s/^Halvora virtual serial port: \(.*\) -> .*/\1/p;q;}'
link=$ready
# A fixed name for the port, wherever the companion published it.
ln -sfn "$link" "$run/serial-port"

# The banner's advice follows the view the gateway is about to open: the window where a
# display is set and the build has a window view (the program links wxWidgets), unless
# --text is given; otherwise the text view in this terminal.
connect_how='type "connect" in the text view below'
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ldd build-run/app/nimbrel 2>/dev/null | grep -q 'libwx_gtk'; then
  connect_how='press Connect in the window'
  for arg in "$@"; do
    if [ "$arg" = --text ]; then connect_how='type "connect" in the text view below'; fi
  done
fi

cat <<EOF
Nimbrel on this machine:
  test cloud server   127.0.0.1:$port (its copy of the transcript: $run/server-copy.xml)$kept
  settings file       $run/config/Vellory/Nimbrel/Nimbrel.ini
  virtual serial port $link
                      (also reached as build-run/run/serial-port)
Connect ($connect_how; any session code and password), then feed a
KR2 stream into the port from another terminal in $top, typed by a CAT program or generated:
  build-run/tools/nimbrel-kr2gen --realtime --seconds 120 --out build-run/run/serial-port
For a real server, set Host, Port and PinnedKeyModulus (the hex modulus of the key that
signs its certificate) in ~/.config/Vellory/Nimbrel/Nimbrel.ini and run build-run/app/nimbrel.

EOF
status=0
# The terminal's signals and a log-out's are the gateway's: this script waits for its end
# (a trap, not an ignore, so that the gateway gets the signals' usual dispositions).
trap ':' INT HUP TERM QUIT
(
  echo "gateway $BASHPID" >&7
  export XDG_CONFIG_HOME="$run/config"
  exec build-run/app/nimbrel "$@" 7>&- 9>&-
) || status=$?
exit "$status"
