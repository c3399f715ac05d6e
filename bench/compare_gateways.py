#!/usr/bin/env python3
"""Two builds of the real gateway side by side, as a user runs them: each with its own test
cloud server (tools/cloud_test_server.py), virtual port companion and ring, the text view
under a pseudo-terminal, connected; then one stream of words written into both ports at once
at a steady rate, and each gateway's CPU (all its threads, from /proc/PID/task/*/schedstat)
over the stream, per 1,000 words. Pairs start in turn with either build first; the ratio of
each pair (the second build's over the first's), their median and geometric mean are printed.
The same build on both sides shows the spread (ratios of 0.89-1.04 at load 50-60). With
--strace each gateway's system calls over 10 s of the stream are counted as well (strace -c
-f, attached 0.2 s before; one pair, after the timed ones: strace slows what it watches).

  bench/compare_gateways.py [--pairs N] [--seconds S] [--rate WORDS] [--strace] BUILD_A BUILD_B

BUILD_A and BUILD_B are build folders (each with app/nimbrel and tools/nimbrel-virtual-port);
the first is the reference of the ratios. A developer's tool: CI does not run it (it times).
Load on the machine (a build beside it) weighs on both gateways alike, since they run at once.
"""
import argparse
import math
import os
import pty
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
KEY = os.path.join(TOP, "tests", "data", "x509", "ca.key")


def cpu_ns(pid):
    """The CPU time of every thread of `pid` so far, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


class Side:
    """One build's gateway with its own server, companion, ring and folders."""

    def __init__(self, build, tag, work):
        self.build = build
        self.tag = tag
        self.dir = os.path.join(work, tag)
        self.out = b""
        os.makedirs(self.dir)
        for sub in ("config/Vellory/Nimbrel", "runtime", "tmp", "data"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NIMBREL_UI_SCRIPT"):
            self.env.pop(name, None)
        self.env.update(XDG_RUNTIME_DIR=os.path.join(self.dir, "runtime"), TMPDIR=os.path.join(self.dir, "tmp"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_DATA_HOME=os.path.join(self.dir, "data"), TERM="xterm")
        self.ring = "Global\\nimbrel-compare-%d-%s" % (os.getpid(), tag)
        cert = os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-new", "-key", KEY, "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                        "keyUsage=digitalSignature,keyEncipherment", "-addext", "extendedKeyUsage=serverAuth",
                        "-days", "2", "-sha256", "-out", cert], check=True, stderr=subprocess.DEVNULL)
        modulus = subprocess.run(["openssl", "rsa", "-in", KEY, "-noout", "-modulus"], check=True,
                                 capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(TOP, "tools", "cloud_test_server.py"), "--cert", cert, "--key", KEY,
             "--out", os.path.join(self.dir, "copy.xml"), "--timeout", "3600"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env, text=True)
        port = []
        for _ in range(20):
            port = self.server.stdout.readline().split()
            if len(port) == 2 and port[0] == "PORT":
                break
        else:
            raise RuntimeError("%s: the server did not start" % tag)
        with open(os.path.join(self.dir, "config/Vellory/Nimbrel/Nimbrel.ini"), "w") as f:
            f.write("[Settings]\nHost=127.0.0.1\nPort=%s\nPinnedKeyModulus=%s\nPinnedKeyExponent=010001\n"
                    "RingName=%s\nSessionCode=DEMO\n" % (port[1], modulus, self.ring))
        self.companion = subprocess.Popen(
            [os.path.join(build, "tools", "nimbrel-virtual-port"), "--ring", self.ring],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env, text=True)
        line = self.companion.stdout.readline()
        found = re.match(r"Halvora virtual serial port: (.*) -> ", line)
        if not found:
            raise RuntimeError("%s: the companion did not start: %s" % (tag, line))
        self.link = found.group(1)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(os.path.join(build, "app", "nimbrel"), ["nimbrel", "--text"], self.env)
        self.port = None
        self.index = 0  # which of the builds compared

    def read(self, seconds):
        r, _, _ = select.select([self.fd], [], [], seconds)
        if r:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            self.out += data

    def wait_for(self, pattern, seconds):
        start = len(self.out)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if re.search(pattern, self.out[start:].decode("utf-8", "replace")):
                return True
            self.read(0.05)
        raise RuntimeError("%s: no %r within %d s:\n%s" % (self.tag, pattern, seconds,
                                                           self.out[-2000:].decode("utf-8", "replace")))

    def connect(self):
        self.wait_for(r"status: No Connection\.", 30)
        os.write(self.fd, b"connect\r")
        self.wait_for(r"Session Code: ", 30)
        os.write(self.fd, b"COMPARE\r")
        self.wait_for(r"Password: ", 30)
        os.write(self.fd, b"compare password\r")
        self.wait_for(r"status: Connected\.", 60)
        self.port = os.open(self.link, os.O_WRONLY | os.O_NOCTTY)

    def end(self):
        if self.port is not None:
            os.close(self.port)
        try:
            os.write(self.fd, b"quit\r")
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and os.waitpid(self.pid, os.WNOHANG)[0] == 0:
                self.read(0.05)
        except OSError:
            pass
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.kill(self.pid, sig)
                time.sleep(0.5)
            except OSError:
                break
        try:
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)
        self.companion.terminate()
        try:
            self.companion.wait(10)
        except subprocess.TimeoutExpired:
            self.companion.kill()
            self.companion.wait()
        try:
            self.server.stdin.write("QUIT\n")
            self.server.stdin.flush()
            self.server.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.server.kill()
            self.server.wait()


def stream(sides, seconds, rate, first_word):
    """Writes `rate` words a second into every side's port for `seconds`, in tenths of a second;
    while the sides' output is read so that their terminals never fill. The words written."""
    n = first_word
    start = time.monotonic()
    tenth = 0
    while tenth < seconds * 10:
        due = start + tenth / 10
        while time.monotonic() < due:
            for s in sides:
                s.read(0)
            time.sleep(min(0.01, max(0, due - time.monotonic())))
        count = rate * (tenth + 1) // 10 - rate * tenth // 10
        text = "".join(" w%07d" % k for k in range(n, n + count)).encode()
        n += count
        for s in sides:
            os.write(s.port, text)
        tenth += 1
    return n - first_word


def pair(builds, order, seconds, rate, work, strace):
    sides = []
    tracers = []
    try:
        for i in order:
            sides.append(Side(builds[i], "side%d-%d" % (i, len(os.listdir(work))), work))
            sides[-1].index = i
        for s in sides:
            s.connect()
        # A second of words first, so that both are past their first changes.
        stream(sides, 1, rate, 0)
        if strace:
            for s in sides:
                log = os.path.join(s.dir, "strace.txt")
                tracers.append((s, log, subprocess.Popen(["strace", "-c", "-f", "-o", log, "-p", str(s.pid)],
                                                         stderr=subprocess.DEVNULL)))
            # Attached within this (the words wait meanwhile).
            time.sleep(0.2)
        before = [cpu_ns(s.pid) for s in sides]
        words = stream(sides, seconds, rate, rate)
        after = [cpu_ns(s.pid) for s in sides]
        counts = {}
        for s, log, tracer in tracers:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(30)
            calls = {}
            with open(log) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                        calls[fields[-1]] = int(fields[3])
            counts[s.index] = calls
        per = {}
        for s, b, a in zip(sides, before, after):
            per[s.index] = (a - b) / 1e6 / words * 1000  # ms of CPU per 1,000 words
        return per, counts
    finally:
        for s in sides:
            s.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=6)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--rate", type=int, default=250)
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("builds", nargs=2)
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    work = tempfile.mkdtemp(prefix="nimbrel-compare-gateways.")
    try:
        ratios = []
        for p in range(args.pairs):
            order = [0, 1] if p % 2 == 0 else [1, 0]
            per, _ = pair(builds, order, args.seconds, args.rate, work, False)
            ratio = per[1] / per[0]
            ratios.append(ratio)
            print("pair %d: %s %.2f, %s %.2f ms CPU per 1,000 words; ratio %.3f (load %s)" %
                  (p + 1, builds[0], per[0], builds[1], per[1], ratio,
                   open("/proc/loadavg").read().split()[0]), flush=True)
        if ratios:
            # Either build starts first in every other pair: over an even number of pairs the
            # geometric mean weighs both orders alike.
            print("ratios %s; median %.3f, geometric mean %.3f" %
                  (" ".join("%.3f" % r for r in sorted(ratios)), statistics.median(ratios),
                   math.exp(sum(math.log(r) for r in ratios) / len(ratios))))
        if args.strace:
            if shutil.which("strace") is None:
                print("strace is not installed: no system call counts")
                return
            _, counts = pair(builds, [0, 1], 10, args.rate, work, True)
            print("system calls in 10 s of streaming at %d words a second (strace -c -f):" % args.rate)
            names = sorted(set(counts[0]) | set(counts[1]), key=lambda n: -max(counts[0].get(n, 0), counts[1].get(n, 0)))
            print("  %-20s %10s %10s" % ("call", "A", "B"))
            for n in names:
                print("  %-20s %10d %10d" % (n, counts[0].get(n, 0), counts[1].get(n, 0)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
