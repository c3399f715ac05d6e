#!/usr/bin/env bash
# The start of scripts/run.sh when its test cloud server or its virtual serial port
# companion is slow to start or does not start. scripts/test.sh calls it after
# scripts/readme-check.sh (which runs the usual start), so build-run is built by then.
#
# The server is reached through a `python3` of this check put first on PATH, which passes
# everything on to the real one, and for the server's script first either waits 20 s (a
# slow start, as on a loaded machine), or ends at once with a message (a server that cannot
# start), or stays silent (one that never says it is ready). The companion cannot start when the folder it publishes the port in is a file.
# Each case checks run.sh's exit status and message, that it took the last run's copy of
# the transcript aside, and that nothing it started outlives it (the run's lock, which all
# its programs inherit, is free after it ends).
#
# Like scripts/readme-check.sh it keeps to itself: its rings carry the check's token, its
# files live in a private folder removed at the end, and the last run's copy the user had
# in build-run is put back at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)

fail() {
  echo "run-start-check: FAILED: $*" >&2
  exit 1
}
note() { echo "run-start-check: $*"; }

token=${NIMBREL_TEST_RUN:-}
if ! [[ $token =~ ^[A-Za-z0-9]{1,32}$ ]]; then
  token=runstart$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
fi
export NIMBREL_TEST_RUN=$token
run_ring="nimbrel-run-$(id -u)-$token"

lock="$top/build-run/run.lock"
mkdir -p "$top/build-run"
flock -n "$lock" true || fail "scripts/run.sh is running in this tree: end it first"

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-run-start-check.XXXXXX")
chmod 700 "$work"
previous="$top/build-run/server-copy.previous.xml"
if [ -e "$previous" ]; then cp -p "$previous" "$work/previous.saved"; fi
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then
    kill -TERM -- "-$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  exec 7>&- 2>/dev/null || true
  if [ -e "$work/previous.saved" ]; then mv -f "$work/previous.saved" "$previous"; else rm -f "$previous"; fi
  rm -rf "$work"
  rm -f "/dev/shm/$run_ring"
}
trap cleanup EXIT

unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME NIMBREL_UI_SCRIPT DBUS_SESSION_BUS_ADDRESS
export TMPDIR="$work/tmp"
mkdir -m 700 "$TMPDIR"

real_python=$(command -v python3)
mkdir "$work/bin"
cat >"$work/bin/python3" <<EOF
#!/usr/bin/env bash
if [ "\${1:-}" = tools/cloud_test_server.py ]; then
  case "\${RUN_START_CHECK_SERVER:-}" in
    slow) sleep 20 ;;
    fails) echo "planted: this server cannot start" >&2; exit 3 ;;
    silent) exec sleep 3600 ;;
  esac
fi
exec "$real_python" "\$@"
EOF
chmod 755 "$work/bin/python3"

# Waits up to $2 seconds for file $1 to hold a line matching the extended regex $3 while the
# run lives; 0 when it came.
wait_for_line() {
  local file=$1 seconds=$2 pattern=$3 deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qE -- "$pattern" "$file" 2>/dev/null
}

# Waits up to $1 seconds for the run to end; its exit status in $ended_status.
ended_status=0
wait_for_end() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$run_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
  ended_status=0
  wait "$run_pid" || ended_status=$?
  run_pid=""
  return 0
}

# start_run <name> [VAR=value...]: runs `bash scripts/run.sh --text` in a process group of
# its own with the check's python3 first on PATH, its text view fed through a pipe, after
# leaving a copy of the transcript named <name> in the run folder as a last run would.
out=""
start_run() {
  local name=$1
  shift
  mkdir -p "$top/build-run/run"
  echo "$name" >"$top/build-run/run/server-copy.xml"
  out="$work/$name.out"
  rm -f "$work/input"
  mkfifo "$work/input"
  exec 7<>"$work/input"
  env PATH="$work/bin:$PATH" "$@" setsid bash scripts/run.sh --text <&7 >"$out" 2>&1 &
  run_pid=$!
}

# After a run ended: the last run's copy was taken aside, and nothing the run started lives on.
check_after() {
  local name=$1
  exec 7>&-
  [ "$(cat "$previous" 2>/dev/null)" = "$name" ] || fail "$name: the last run's copy was not kept as $previous"
  flock -n "$lock" true || fail "$name: a program the run started outlived it (the run's lock is held)"
}

# 1. A slow server: the run waits for it and starts.
note "a server that needs 20 s to start"
start_run slow RUN_START_CHECK_SERVER=slow
wait_for_line "$out" 600 '^status: No Connection\.' || { cat "$out" >&2; fail "slow: the run did not start the gateway"; }
grep -q "the last run's copy $previous" "$out" || { cat "$out" >&2; fail "slow: the banner does not name the last run's copy"; }
printf 'quit\n' >&7
wait_for_end 60 || fail "slow: the run did not end after quit"
[ "$ended_status" = 0 ] || { cat "$out" >&2; fail "slow: the run ended with $ended_status"; }
check_after slow

# 2. Programs that do not start: status 1, and a message that names the program and shows
# its output.
expect_no_start() {   # expect_no_start <name> <message> <output line> [VAR=value...]
  local name=$1 message=$2 line=$3
  shift 3
  note "$name"
  start_run "$name" "$@"
  wait_for_end 600 || fail "$name: the run did not end"
  [ "$ended_status" = 1 ] || { cat "$out" >&2; fail "$name: the run ended with $ended_status, not 1"; }
  grep -qF -- "$message" "$out" || { cat "$out" >&2; fail "$name: the run did not say: $message"; }
  grep -qF -- "$line" "$out" || { cat "$out" >&2; fail "$name: the run did not show the program's output: $line"; }
  if grep -q '^status: ' "$out"; then fail "$name: the gateway started"; fi
  check_after "$name"
}
expect_no_start server-fails "run.sh: the test cloud server did not start (it ended)" \
  "planted: this server cannot start" RUN_START_CHECK_SERVER=fails
expect_no_start server-silent \
  "run.sh: the test cloud server did not start (it did not say it was ready within 60 seconds)" \
  "run.sh: the test cloud server did not start" RUN_START_CHECK_SERVER=silent
mkdir -m 700 "$work/runtime"
: >"$work/runtime/nimbrel"
expect_no_start companion-fails "run.sh: the virtual serial port companion did not start (it ended)" \
  "nimbrel-virtual-port: cannot use the folder $work/runtime/nimbrel" XDG_RUNTIME_DIR="$work/runtime"

note "scripts/run.sh waits for slow programs and says when one does not start"
