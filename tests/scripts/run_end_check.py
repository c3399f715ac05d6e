#!/usr/bin/env python3
"""The end of scripts/run.sh as a user meets it in a terminal: the real script with its text
view under a pseudo-terminal (Python's pty module), connected to the run's server, a large
write into the run's port (more than the ring holds, so that the companion keeps some of it
in its spill), and then at once one of the user's ends:

  ctrl_c   Ctrl-C typed: the terminal's line discipline sends SIGINT to its foreground
           process group, as a terminal does;
  hangup   the terminal closed: the pseudo-terminal's master closed, so the kernel hangs the
           terminal up: SIGHUP to its session leader, and to the foreground process group
           once the leader has ended;
  quit     `quit` typed.

The terminal's session leader is an interactive bash with job control that runs the script as
its foreground job (the README's way), or, for the hangup, the script itself (a terminal that
runs it directly). Each must end with every word at the server (in the text of the body of
build-run/run/server-copy.xml), status 0 where a shell is left to see it, and no report (no
"Not read", "Not delivered" or "Not written" said, no kept transcript), and leave nothing
running (the run's lock is free, and no program of the run is left). The server and the
companion of the run get no signal meant for the gateway and are stopped only after it has
ended.

Then the run command killed outright (SIGKILL, as the OOM killer does), from an interactive
shell, once its gateway runs:

  kill_script  the script alone: its gateway, left in the terminal's background, is closed by
               the run's watcher;
  kill_group   the script's process group, the script and its gateway.

Before the kill, a second run.sh refuses and names the processes that hold the run's lock
(the script and its gateway). After it, the run's server and companion (in sessions of their
own) must be gone within STRAND_BOUND seconds, the lock must be free once the gateway has
gone, and the next `bash scripts/run.sh` must start and end with quit.

scripts/test.sh runs it after scripts/readme-check.sh, which builds build-run. Like the other
checks of the run command it keeps to itself: its ring carries the check's token, the kept
transcripts and temporary files go to a private folder removed at the end, and the last
run's copy of the transcript the user had in build-run is put back at the end.
"""
import errno
import fcntl
import os
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUN = os.path.join(TOP, "build-run", "run")
LOCK = os.path.join(TOP, "build-run", "run.lock")
PREVIOUS = os.path.join(TOP, "build-run", "server-copy.previous.xml")
# The first run may build the programs: a generous bound for the first prompt.
START_BOUND = 3600
# The gateway's own bounds after a close (a final read of a few hundred KB, the goodbye):
# far less than this.
END_BOUND = 120
# Written at once into the port: five times what the ring holds.
WRITTEN_BYTES = 327680
# After the run command was killed, its server and companion end within a few seconds: the
# server at once, the companion after at most 5 s of its own end; this bound is for a busy
# machine.
STRAND_BOUND = 30


def fail(text):
    print("run-end-check: FAILED: " + text, file=sys.stderr)
    sys.exit(1)


def note(text):
    print("run-end-check: " + text, flush=True)


def lock_is_free():
    fd = os.open(LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


class Terminal:
    """The script under a pseudo-terminal; what it printed is kept."""

    def __init__(self, env, shell):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(TOP)
            if shell:
                os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
            os.execvpe("bash", ["bash", "scripts/run.sh", "--text"], env)
        self.out = b""
        self.status = None
        if shell:
            self.type("bash scripts/run.sh --text; echo run-status=$?\r")

    def read(self, seconds):
        """Reads what comes within `seconds`; False once the terminal is gone."""
        if self.fd < 0:
            return False
        r, _, _ = select.select([self.fd], [], [], seconds)
        if not r:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            data = b""
        if not data:
            return False
        self.out += data
        return True

    def wait_for(self, pattern, seconds):
        """Waits for `pattern` in what comes from now on (at most `seconds`)."""
        start = len(self.out)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if re.search(pattern, self.out[start:].decode("utf-8", "replace")):
                return True
            if not self.read(0.1):
                break
        return bool(re.search(pattern, self.out[start:].decode("utf-8", "replace")))

    def type(self, text):
        os.write(self.fd, text.encode())

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def wait_end(self, seconds):
        """The exit status once the script ended within `seconds`, else None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.fd >= 0:
                self.read(0.05)
            else:
                time.sleep(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                while self.fd >= 0 and self.read(0.05):
                    pass
                return self.status
        return None

    def kill(self, marks):
        """Ends a run that is still going: SIGTERM to the script's group (its exit stops what it
        started), then SIGKILL, and last any program whose command line holds one of `marks`
        (the run's programs in sessions of their own, where a failed check left them)."""
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except OSError:
                pass
            self.close()
            if self.wait_end(30) is None:
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except OSError:
                    pass
                os.waitpid(self.pid, 0)
                self.status = -9
        self.close()
        # What a failed check left: the run's programs, and any process of this tree's run
        # that still holds its lock (a gateway left in the terminal's background).
        for pid in list(programs_left(marks, 10)) + list(lock_holders()):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def text(self):
        return self.out.decode("utf-8", "replace")


def words(count):
    return "".join(" e%06d" % n for n in range(count))


def words_at_server(path):
    """The numbers of the words "e" + six digits in the text of the body of the transcript at
    `path`: only there, since the document's other parts (its id, dates) may hold such a run of
    characters too."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        fail("the server's copy %s cannot be read as XML: %s" % (path, e))
    office = root.tag[1:].split("}", 1)[0] if root.tag.startswith("{") else ""
    body = root.find("{%s}body" % office if office else "body")
    if body is None:
        fail("the server's copy %s has no body" % path)
    return {int(n) for n in re.findall(r"e(\d{6})", "".join(body.itertext()))}


def run_programs(marks):
    """pid -> command line of each live process whose command line holds one of `marks` (a
    process that has ended but not been reaped yet has none)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        line = command_line(int(entry))
        if line and any(m in line for m in marks):
            found[int(entry)] = line
    return found


def stat_of(pid):
    """(parent pid, process group) of `pid`, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[1]), int(fields[2])
    except (OSError, IndexError, ValueError):
        return None


def lock_holders():
    """pid -> command line of each process that has the run's lock file open."""
    lock = os.path.realpath(LOCK)
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % entry)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (entry, fd)) == lock:
                    found[int(entry)] = command_line(int(entry))
                    break
            except OSError:
                continue
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\0", " ").strip()
    except OSError:
        return ""


def wait_lock_free(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if lock_is_free():
            return True
        time.sleep(0.1)
    return lock_is_free()


def check_end(how, shell, env, kept):
    note("scripts/run.sh --text %s, %d bytes written, then %s" %
         ("from an interactive shell" if shell else "as the terminal's own program", WRITTEN_BYTES, how))
    term = Terminal(env, shell)
    try:
        if not term.wait_for(r"status: No Connection\.", START_BOUND):
            fail("the run did not start:\n" + term.text())
        term.type("connect\r")
        if not term.wait_for(r"Session Code: ", 30):
            fail("no session code was asked for:\n" + term.text())
        term.type("ENDCHECK\r")
        if not term.wait_for(r"Password: ", 30):
            fail("no password was asked for:\n" + term.text())
        term.type("end check password\r")
        if not term.wait_for(r"status: Connected\.", 60):
            fail("the gateway did not connect:\n" + term.text())
        text = words(WRITTEN_BYTES // 8)
        with open(os.path.join(RUN, "serial-port"), "wb") as port:
            port.write(text.encode())
        if how == "ctrl_c":
            term.type("\x03")
        elif how == "quit":
            term.type("quit\r")
        else:
            term.close()
        if shell and how != "hangup":
            ended = term.wait_for(r"run-status=(\d+)", END_BOUND)
            found = re.search(r"run-status=(\d+)", term.text())
            status = int(found.group(1)) if ended and found else None
        elif how != "hangup":
            status = term.wait_end(END_BOUND)
        else:
            # Nobody is left to see the status: the run's end is its lock's release.
            status = 0 if wait_lock_free(END_BOUND) else None
        if status is None:
            fail("%s: the run did not end within %d s:\n%s" % (how, END_BOUND, term.text()))
        out = term.text()
        if status != 0:
            fail("%s: the run ended with status %d:\n%s" % (how, status, out))
        if not wait_lock_free(30):
            fail("%s: something the run started outlived it (the run's lock is held)" % how)
        if re.search(r"Not (read|delivered|written)", out):
            fail("%s: the gateway reported text missing:\n%s" % (how, out))
        left = [f for f in os.listdir(kept)] if os.path.isdir(kept) else []
        if left:
            fail("%s: a transcript was kept (the run had a report): %s" % (how, left))
        # The companion was not stopped while the gateway read (it would have begun a drain):
        # the signal was the gateway's alone.
        with open(os.path.join(RUN, "virtual-port.log"), encoding="utf-8", errors="replace") as f:
            port_log = f.read()
        if "ending: handing" in port_log:
            fail("%s: the companion was stopped while the gateway still read:\n%s" % (how, port_log))
        missing = sorted(set(range(WRITTEN_BYTES // 8)) - words_at_server(os.path.join(RUN, "server-copy.xml")))
        if missing:
            fail("%s: %d of %d words are not at the server (the first: e%06d):\n%s" %
                 (how, len(missing), WRITTEN_BYTES // 8, missing[0], out))
        left = programs_left(run_marks(env), 30)
        if left:
            fail("%s: programs of the run outlived it: %s" % (how, left))
    finally:
        term.kill(run_marks(env))


def programs_left(marks, seconds):
    """The run's programs still running after at most `seconds` of waiting for their end."""
    deadline = time.monotonic() + seconds
    left = run_programs(marks)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = run_programs(marks)
    return left


def run_marks(env):
    """What the command lines of the run's own programs hold: the server's certificate, the
    companion's ring, the watcher's run folder."""
    return [os.path.join(RUN, "server-cert.pem"), "nimbrel-run-%d-%s" % (os.getuid(), env["NIMBREL_TEST_RUN"]),
            "run.sh watcher of " + RUN]


def check_kill(how, env):
    note("scripts/run.sh --text from an interactive shell, its gateway running, then %s (SIGKILL)" % how)
    marks = run_marks(env)
    term = Terminal(env, True)
    try:
        if not term.wait_for(r"status: No Connection\.", START_BOUND):
            fail("the run did not start:\n" + term.text())
        scripts = [pid for pid in run_programs(["bash scripts/run.sh --text"])
                   if (stat_of(pid) or (0, 0))[0] == term.pid]
        if len(scripts) != 1:
            fail("%s: not one run command under the shell: %s" % (how, scripts))
        script = scripts[0]
        gateways = [pid for pid in run_programs(["build-run/app/nimbrel --text"])
                    if (stat_of(pid) or (0, 0))[1] == script]
        if len(gateways) != 1:
            fail("%s: not one gateway in the run command's process group: %s" % (how, gateways))
        gateway = gateways[0]
        started = run_programs(marks)
        if len(started) < 2:
            fail("%s: the run's server and companion were not found: %s" % (how, started))

        # A second run refuses, and names the processes that hold the run's lock.
        second = subprocess.run(["bash", "scripts/run.sh", "--text"], cwd=TOP, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        said = second.stdout.decode("utf-8", "replace")
        if second.returncode != 1 or "another run" not in said:
            fail("%s: a second run did not refuse (status %d):\n%s" % (how, second.returncode, said))
        for pid in (script, gateway):
            if not re.search(r"(?m)^\s*%d\s+\S" % pid, said):
                fail("%s: the refusal does not name process %d (%s):\n%s" % (how, pid, command_line(pid), said))

        if how == "kill_script":
            os.kill(script, signal.SIGKILL)
        else:
            os.killpg(script, signal.SIGKILL)
        if not term.wait_for(r"run-status=(\d+)", END_BOUND):
            fail("%s: the shell did not see the run command end:\n%s" % (how, term.text()))
        left = programs_left(marks, STRAND_BOUND)
        if left:
            fail("%s: %d s after the run command was killed, its programs still run: %s" % (how, STRAND_BOUND, left))
        # The gateway's end, where it was left (it ends as a close, once its terminal is the
        # shell's again), frees the lock.
        if not wait_lock_free(END_BOUND):
            fail("%s: the run's lock is still held %d s after the kill: %s" % (how, END_BOUND, lock_holders()))

        # The next run starts, and ends at quit.
        term.type("bash scripts/run.sh --text; echo run-status=$?\r")
        if not term.wait_for(r"status: No Connection\.", START_BOUND):
            fail("%s: the next run did not start:\n%s" % (how, term.text()))
        term.type("quit\r")
        start = len(term.out)
        if not term.wait_for(r"run-status=(\d+)", END_BOUND):
            fail("%s: the next run did not end at quit:\n%s" % (how, term.text()))
        status = re.search(r"run-status=(\d+)", term.out[start:].decode("utf-8", "replace")).group(1)
        if status != "0":
            fail("%s: the next run ended with status %s:\n%s" % (how, status, term.text()))
        if not wait_lock_free(30):
            fail("%s: the next run's lock is still held after its end: %s" % (how, lock_holders()))
        left = programs_left(marks, 30)
        if left:
            fail("%s: programs of the next run outlived it: %s" % (how, left))
    finally:
        term.kill(marks)


def main():
    token = os.environ.get("NIMBREL_TEST_RUN", "")
    if not re.fullmatch(r"[A-Za-z0-9]{1,32}", token):
        token = "runend%012x" % random.getrandbits(48)
    os.makedirs(os.path.dirname(LOCK), exist_ok=True)
    if not lock_is_free():
        fail("scripts/run.sh is running in this tree: end it first")
    work = tempfile.mkdtemp(prefix="nimbrel-run-end-check.")
    os.chmod(work, 0o700)
    saved = None
    if os.path.exists(PREVIOUS):
        saved = os.path.join(work, "previous.saved")
        shutil.copy2(PREVIOUS, saved)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "NIMBREL_UI_SCRIPT",
                 "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env["NIMBREL_TEST_RUN"] = token
    env["TMPDIR"] = os.path.join(work, "tmp")
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    env["TERM"] = "xterm"
    env["HISTFILE"] = "/dev/null"
    env["PS1"] = "$ "
    os.mkdir(env["TMPDIR"], 0o700)
    kept = os.path.join(env["XDG_DATA_HOME"], "Vellory", "Nimbrel")
    try:
        ends = [("ctrl_c", True), ("hangup", True), ("quit", True), ("hangup", False)]
        only = os.environ.get("RUN_END_CHECK_ENDS", "").split()
        for how, shell in ends:
            if not only or how in only:
                check_end(how, shell, env, kept)
        for how in ("kill_script", "kill_group"):
            if not only or how in only:
                check_kill(how, env)
    finally:
        if saved:
            shutil.move(saved, PREVIOUS)
        elif os.path.exists(PREVIOUS):
            os.remove(PREVIOUS)
        shutil.rmtree(work, ignore_errors=True)
        ring = "/dev/shm/nimbrel-run-%d-%s" % (os.getuid(), token)
        for leftover in (ring, ring + ".ctl"):
            if os.path.exists(leftover):
                os.remove(leftover)
    note("every end left every word at the server, status 0 and no report; a killed run command left nothing running")


if __name__ == "__main__":
    main()
