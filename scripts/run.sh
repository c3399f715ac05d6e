#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel and runs the gateway on one machine:
# the test cloud server from tools/ on 127.0.0.1 with a certificate made for this run, its
# test key pinned through a settings file made for this run (XDG_CONFIG_HOME points at the
# run folder), and the virtual serial port companion. Arguments go to the gateway
# (for example --text).
#
# One run at a time per tree: the run holds a lock on build-run/run.lock for as long as it
# or anything it started lives, and a second run.sh refuses to start rather than delete
# the first one's folder (its settings, the server's copy and the port's link).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
mkdir -p build-run
exec 8>>build-run/run.lock
if ! flock -n 8; then
  echo "run.sh: another run of Nimbrel in this tree is still running (build-run/run is in use);" >&2
  echo "end it first (\"quit\" in its text view, or close its window)." >&2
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

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The server reads commands from a pipe this script holds open, so it runs until we end.
mkfifo "$run/server-commands"
exec 9<>"$run/server-commands"
python3 tools/cloud_test_server.py --cert "$run/server-cert.pem" --key "$key" \
  --out "$run/server-copy.xml" --timeout 86400 <&9 >"$run/server.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' "$run/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The test cloud server did not start:" >&2
  cat "$run/server.log" >&2
  exit 1
fi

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

build-run/tools/nimbrel-virtual-port --ring "$ring" >"$run/virtual-port.log" 2>&1 9>&- &
pids+=($!)
link=""
for _ in $(seq 1 100); do
  link=$(sed -n 's/^Halvora virtual serial port: \(.*\) -> .*/\1/p' "$run/virtual-port.log" | head -n 1)
  [ -n "$link" ] && break
  sleep 0.1
done
# A fixed name for the port, wherever the companion published it.
if [ -n "$link" ]; then ln -sfn "$link" "$run/serial-port"; fi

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
  test cloud server   127.0.0.1:$port (its copy of the transcript: $run/server-copy.xml)
  settings file       $run/config/Vellory/Nimbrel/Nimbrel.ini
  virtual serial port ${link:-(did not start: see $run/virtual-port.log)}
                      (also reached as build-run/run/serial-port)
Connect ($connect_how; any session code and password), then feed a
KR2 stream into the port from another terminal in $top, typed by a CAT program or generated:
  build-run/tools/nimbrel-kr2gen --realtime --seconds 120 --out build-run/run/serial-port
For a real server, set Host, Port and PinnedKeyModulus (the hex modulus of the key that
signs its certificate) in ~/.config/Vellory/Nimbrel/Nimbrel.ini and run build-run/app/nimbrel.

EOF
status=0
XDG_CONFIG_HOME="$run/config" build-run/app/nimbrel "$@" 9>&- || status=$?
exit "$status"
