#!/usr/bin/env bash
# Runs the commands of README.md in the order the README gives them, as a new user would on
# a fresh machine, without a person at the keyboard and with every wait bounded, and checks
# what each one does. scripts/test.sh calls it last.
#
# A command is taken from the README as it stands: each one below is first looked up in
# README.md word for word, and every command line of the README's code blocks must be one
# that this script runs (or names as not run here, with the reason), so that a command
# added to or changed in the README without a check fails here. Where the README shows an
# example value (the port's link "/run/user/1000/..."), the value the program really
# printed takes its place.
#
# Everything a command makes outside build-run/ goes into a private folder (TMPDIR, HOME
# for the Wine link, the settings of the stand-alone runs), removed at the end; no display
# is used, so the gateway runs its text view.
#
# The check keeps to itself on a shared machine: the serial rings of its runs are named
# with a token of the check (NIMBREL_TEST_RUN, the run's token under scripts/test.sh), so
# that another checkout's run.sh, a user's gateway or companion on their usual ring, or
# another run of this check, neither meet its rings nor are touched by it; and it removes
# only rings and files it made.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
readme="$top/README.md"

fail() {
  echo "readme-check: FAILED: $*" >&2
  exit 1
}
note() { echo "readme-check: $*"; }

# The README must hold `text` word for word.
readme_has() {
  grep -qF -- "$1" "$readme" || fail "README.md no longer holds: $1"
}

# Waits up to $2 seconds for file $1 to hold a line matching the extended regex $3, while
# process $4 (if given) lives. 0 when it came.
wait_for_line() {
  local file=$1 seconds=$2 pattern=$3 pid=${4:-} i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds for process $1 to end; its exit status in $ended_status.
ended_status=0
wait_for_end() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      ended_status=0
      wait "$pid" || ended_status=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The check's token: the test run's, else one of its own.
token=${NIMBREL_TEST_RUN:-}
if ! [[ $token =~ ^[A-Za-z0-9]{1,32}$ ]]; then
  token=readme$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
fi
export NIMBREL_TEST_RUN=$token
# The rings of the companion and of the gateway when each runs on its own (run.sh names the
# ring of its run with the token too; its name is read from the run's settings).
port_ring="Global\\nimbrel-readme-$token-port"
gateway_ring="Global\\nimbrel-readme-$token-gateway"
rings=("$port_ring" "$gateway_ring")

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-readme-check.XXXXXX")
chmod 700 "$work"
transcript="$top/build-run/transcript.xml"
transcript_saved="$top/build-run/transcript.xml.before-readme-check"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM -- "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "${p#-}" 2>/dev/null || true; done
  exec 7>&- 2>/dev/null || true
  rm -rf "$work"
  # The transcript this check wrote, and the user's own one back in its place.
  if [ -n "${saved_transcript:-}" ]; then
    mv -f "$transcript_saved" "$transcript"
  elif [ -n "${wrote_transcript:-}" ]; then
    rm -f "$transcript"
  fi
  # The rings of this check that a failed step left behind: their names carry its token.
  for p in "${rings[@]}"; do rm -f "$(ring_object "$p")"; done
}
# The shared-memory object of ring "Global\<name>": /dev/shm/<name>.
ring_object() { printf '/dev/shm/%s' "${1#Global?}"; }
trap cleanup EXIT

# The environment of a fresh machine without a desktop: no display, no runtime folder; the
# gateway's working files go to a private temporary folder that can be looked into.
# Without a session bus no secret store is reached, so no password of this check lands in
# the user's keyring.
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME NIMBREL_UI_SCRIPT DBUS_SESSION_BUS_ADDRESS
export TMPDIR="$work/tmp"
mkdir -m 700 "$TMPDIR"
example_link="/run/user/1000/nimbrel/Halvora-Virtual-Serial-Port"

# Every command line of the README's code blocks (indented by four spaces or more), and the
# ones this script runs or leaves out on purpose.
run_cmd='bash scripts/run.sh'
feed_cmd='build-run/tools/nimbrel-kr2gen --realtime --seconds 120 --out build-run/run/serial-port'
test_cmd='bash scripts/test.sh'
port_cmd='build-run/tools/nimbrel-virtual-port'
port_line="Halvora virtual serial port: $example_link -> /dev/pts/4"
quick_cmd="build-run/tools/nimbrel-kr2gen --realtime --seconds 10 --out $example_link"
wine_cmd="ln -sfn $example_link ~/.wine/dosdevices/com5"
transcribe_cmd='build-run/tools/nimbrel-kr2gen --wpm 225 --seconds 60 | build-run/tools/nimbrel-kr2-transcribe build-run/transcript.xml'
script_cmd="printf 'connect\\nCODE\\npassword\\nquit\\n' | build-run/app/nimbrel"
gateway_cmd='build-run/app/nimbrel'
known=("$run_cmd" "$feed_cmd" "$test_cmd" "\$ $port_cmd" "$port_line" "$wine_cmd" "$transcribe_cmd")
while IFS= read -r line; do
  line="${line#"${line%%[! ]*}"}"
  found=0
  for k in "${known[@]}"; do [ "$line" = "$k" ] && found=1; done
  [ "$found" = 1 ] || fail "README.md has a command this check does not run: $line"
done < <(grep -E '^ {4,}[^ ]' "$readme")
for c in "${known[@]}" "$quick_cmd" "$script_cmd" "$gateway_cmd"; do readme_has "$c"; done
# "bash scripts/test.sh" is what calls this check; it is not run again from here.

# 1. The run command, its text view driven through a pipe.
note "$run_cmd (text view on a pipe)"
mkfifo "$work/run-input"
exec 7<>"$work/run-input"
out="$work/run.out"
# In a process group of its own, so that a failed check ends the run and all it started.
setsid bash -c "$run_cmd" <&7 >"$out" 2>&1 &
run_pid=$!
pids+=("-$run_pid")
# The first run builds the programs: a generous bound, with the build's output on failure.
wait_for_line "$out" 3600 '^status: No Connection\.' "$run_pid" || { cat "$out" >&2; fail "$run_cmd did not start the gateway"; }
run="$top/build-run/run"
[ -L "$run/serial-port" ] && [ -c "$run/serial-port" ] || { cat "$out" >&2; fail "build-run/run/serial-port does not lead to the port"; }
run_ring=$(sed -n 's/^RingName=//p' "$run/config/Vellory/Nimbrel/Nimbrel.ini")
[[ $run_ring == *"$token"* ]] || fail "the run's ring \"$run_ring\" does not carry the check's token $token"
rings+=("$run_ring")

# A second run while the first one runs refuses and leaves the first run's folder alone.
second=0
timeout 120 bash scripts/run.sh </dev/null >"$work/second.out" 2>&1 || second=$?
[ "$second" = 1 ] || { cat "$work/second.out" >&2; fail "a second run.sh ended with $second, not 1"; }
grep -q "another run" "$work/second.out" || fail "a second run.sh did not say why it stopped"
[ -f "$run/config/Vellory/Nimbrel/Nimbrel.ini" ] && [ -L "$run/serial-port" ] || fail "a second run.sh touched the first run's folder"
kill -0 "$run_pid" 2>/dev/null || fail "a second run.sh ended the first one"

printf 'connect\nREADME1\nreadme check password\n' >&7
wait_for_line "$out" 60 '^status: Connected\.' "$run_pid" || { cat "$out" >&2; fail "the gateway did not connect to the run's server"; }
# While connected, the transcript's working file is where the README says.
compgen -G "$TMPDIR/~kr*.tmp" >/dev/null || fail "no working file ~kr*.tmp in \$TMPDIR while connected"
[ "$(stat -c %a "$(compgen -G "$TMPDIR/~kr*.tmp" | head -n 1)")" = 600 ] || fail "the working file is not 0600"

# The feed command from a second terminal, for a few seconds of its two minutes.
note "$feed_cmd (6 seconds of it)"
feed=0
timeout 6 bash -c "$feed_cmd" || feed=$?
[ "$feed" = 124 ] || fail "$feed_cmd ended with $feed"
wait_for_line "$out" 30 '^data: .*[a-z]' "$run_pid" || { cat "$out" >&2; fail "the gateway showed no transcript text"; }
for ((i = 0; i < 100; i++)); do
  grep -q '<text:p' "$run/server-copy.xml" 2>/dev/null && break
  sleep 0.1
done
grep -q '<text:p' "$run/server-copy.xml" 2>/dev/null || fail "build-run/run/server-copy.xml holds no transcript text"

# The serial section's quick check, into the run's port while the gateway is connected (it
# runs here, where a connected gateway is): the data line shows new words and the server's
# copy grows, as the README says to look for.
run_link=$(readlink "$run/serial-port")
note "${quick_cmd/$example_link/$run_link}"
data_before=$(grep -c '^data: ' "$out" || true)
copy_before=$(stat -c %s "$run/server-copy.xml")
timeout 120 bash -c "${quick_cmd/$example_link/$run_link}" || fail "$quick_cmd failed"
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  [ "$(grep -c '^data: ' "$out" || true)" -gt "$data_before" ] && [ "$(stat -c %s "$run/server-copy.xml")" -gt "$copy_before" ] && break
  sleep 0.1
done
[ "$(grep -c '^data: ' "$out" || true)" -gt "$data_before" ] || fail "the data line showed nothing new during $quick_cmd"
[ "$(stat -c %s "$run/server-copy.xml")" -gt "$copy_before" ] || fail "the server's copy did not grow during $quick_cmd"

# The quick check's stream ended with the end code. Bytes written after it wait for the next
# Connect, and a Disconnect still ends: its final read stops at the end code, and the server,
# which read everything, ends the session ("No Connection.", with no report).
printf '%0200d' 0 >"$run_link" || fail "cannot write after the quick check into $run_link"
ends_before=$(grep -c '^status: No Connection\.' "$out" || true)
printf 'disconnect\nok\n' >&7
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ] && [ "$(grep -c '^status: No Connection\.' "$out" || true)" -le "$ends_before" ]; do
  sleep 0.1
done
[ "$(grep -c '^status: No Connection\.' "$out" || true)" -gt "$ends_before" ] ||
  { cat "$out" >&2; fail "a Disconnect after the quick check's end code did not end within 30 s"; }
if grep -qE '^(status: )?Not (delivered|read):|nimbrel: cloud link: Not ' "$out"; then
  cat "$out" >&2
  fail "a Disconnect after the quick check's end code reported text as not delivered"
fi

printf 'quit\n' >&7
wait_for_end "$run_pid" 60 || fail "the run did not end after quit"
[ "$ended_status" = 0 ] || { cat "$out" >&2; fail "the run ended with $ended_status"; }
exec 7>&-
[ -f "$run/server-copy.xml" ] || fail "the server's copy did not stay after the run"
if compgen -G "$TMPDIR/~kr*" >/dev/null; then fail "the working file stayed after the gateway ended"; fi
flock -n "$top/build-run/run.lock" true || fail "the run's lock stayed after it ended"

# 2. The companion on its own and the Wine link. It feeds a ring of this
# check (--ring, an option the README names), not the usual one, which a user's gateway or
# companion on this machine may be using.
note "$port_cmd --ring '$port_ring'"
port_out="$work/port.out"
bash -c "$port_cmd --ring '$port_ring'" >"$port_out" 2>&1 &
port_pid=$!
pids+=("$port_pid")
wait_for_line "$port_out" 20 '^Halvora virtual serial port: .* -> /dev/pts/[0-9]+$' "$port_pid" || { cat "$port_out" >&2; fail "$port_cmd printed no port"; }
link=$(sed -n 's/^Halvora virtual serial port: \(.*\) -> .*/\1/p' "$port_out" | head -n 1)
[ "$link" = "$TMPDIR/nimbrel-$(id -u)/Halvora-Virtual-Serial-Port" ] || fail "the port is not where the README says: $link"
[ -c "$link" ] || fail "the printed link does not lead to a terminal"
mkdir -p "$work/home/.wine/dosdevices"
HOME="$work/home" timeout 10 bash -c "${wine_cmd/$example_link/$link}" || fail "$wine_cmd failed"
[ -c "$work/home/.wine/dosdevices/com5" ] || fail "the Wine link does not lead to the port"
kill -TERM "$port_pid"
wait_for_end "$port_pid" 20 || fail "SIGTERM did not end $port_cmd"
[ "$ended_status" = 0 ] || fail "$port_cmd ended with $ended_status after SIGTERM"
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "$port_cmd left its link behind"

# 3. The transcript from a generated stream. A transcript the user made there before is put
# aside and back.
note "$transcribe_cmd"
if [ -e "$transcript" ]; then
  mv -f "$transcript" "$transcript_saved"
  saved_transcript=1
fi
wrote_transcript=1
timeout 120 bash -c "$transcribe_cmd" 2>"$work/transcribe.err" || { cat "$work/transcribe.err" >&2; fail "$transcribe_cmd failed"; }
xmllint --noout "$transcript" || fail "build-run/transcript.xml is not well-formed XML"
grep -q '<text:p' "$transcript" || fail "build-run/transcript.xml holds no paragraph"

# 4. The gateway program: driven by a script, and run as is until SIGTERM. Its settings are
# private to this check, and name a ring of the check, so that its Connect meets no gateway
# of the user's on the usual ring. They start readable by all, for the gateway to make them
# private when it writes the session code.
note "$script_cmd"
settings="$work/home/.config/Vellory/Nimbrel/Nimbrel.ini"
mkdir -p "$(dirname "$settings")"
printf '[Settings]\nRingName=%s\n' "$gateway_ring" >"$settings"
chmod 644 "$settings"
script_out="$work/script.out"
HOME="$work/home" timeout 30 bash -c "$script_cmd" >"$script_out" 2>&1 || { cat "$script_out" >&2; fail "$script_cmd failed"; }
grep -q '^session: enter the session code' "$script_out" || fail "$script_cmd showed no session prompt"
grep -q '^status: No cloud server is set up' "$script_out" || { cat "$script_out" >&2; fail "$script_cmd did not say that no server is set up"; }
[ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file is not 0600"
grep -q '^SessionCode=CODE$' "$settings" || fail "the session code was not kept"
grep -qF "RingName=$gateway_ring" "$settings" || fail "the ring setting was not kept"
if grep -qi 'password' "$settings"; then fail "the settings file holds a password"; fi
note "$gateway_cmd (until SIGTERM)"
gateway=0
# Its standard input is a pipe that stays open and brings nothing, as a terminal nobody types
# at: a program without a display whose input has already ended ends at once (nobody can
# reach it).
exec {quiet}< <(exec sleep 60)
quiet_pid=$!
HOME="$work/home" timeout --preserve-status -s TERM 3 bash -c "exec $gateway_cmd" <&"$quiet" >"$work/gateway.out" 2>&1 || gateway=$?
exec {quiet}<&-
kill "$quiet_pid" 2>/dev/null || true
[ "$gateway" = 0 ] || { cat "$work/gateway.out" >&2; fail "$gateway_cmd ended with $gateway"; }
grep -q '^status: ' "$work/gateway.out" || fail "$gateway_cmd showed no status"
if compgen -G "$TMPDIR/~kr*" >/dev/null; then fail "a working file stayed after the gateway ended"; fi

# 5. Every program answers --help with its usage and status 0, and refuses an unknown option
# with status 2, without making a file.
mkdir "$work/empty"
for program in build-run/app/nimbrel build-run/tools/nimbrel-kr2gen build-run/tools/nimbrel-kr2-transcribe \
  build-run/tools/nimbrel-virtual-port; do
  note "$program --help"
  readme_has "$program"
  status=0
  (cd "$work/empty" && timeout 10 "$top/$program" --help >"$work/help.out" 2>&1 </dev/null) || status=$?
  [ "$status" = 0 ] || fail "$program --help ended with $status"
  grep -q '^usage: ' "$work/help.out" || fail "$program --help printed no usage"
  status=0
  (cd "$work/empty" && timeout 10 "$top/$program" --no-such-option >"$work/help.out" 2>&1 </dev/null) || status=$?
  [ "$status" = 2 ] || fail "$program --no-such-option ended with $status, not 2"
  [ -z "$(ls -A "$work/empty")" ] || fail "$program made a file: $(ls -A "$work/empty")"
done

# Every program removed the rings it made when it ended.
for p in "${rings[@]}"; do
  [ ! -e "$(ring_object "$p")" ] || fail "the ring $p stayed after its programs ended"
done

note "every command of README.md works as written"
