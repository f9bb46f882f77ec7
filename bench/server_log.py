#!/usr/bin/env python3
"""What the server log costs: the real launcher and core print 100,000 lines through the
console (the scriptable test mod's "timedburst", which times its own ConsolePrintf calls), once
with the log and once with --nolog, alternating over several rounds, in the full-screen console
and in the plain console, each on a pseudo-terminal whose other end is read as fast as it comes.

Prints the median time per line of each side and the ratio with/without the log, for the CPU
time of the server's main thread (the steadier figure on a shared machine; it includes the
write system calls) and for the elapsed time; the target is a ratio under 1.05. Usage: bench/server_log.py [build dir, default build/release] [rounds, 5].
A benchmark, not a test: it exits 0 unless the server cannot be run at all. The log goes to
the temporary installation's file system.
"""
import fcntl
import os
import pty
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
DIST = os.path.join(BUILD, "dist")
FIXTURES = os.path.join(BUILD, "fixtures")
LINES = 100000


def make_install():
    base = tempfile.mkdtemp(prefix="kvr-bench-log-")
    os.makedirs(os.path.join(base, "arm64"))
    shutil.copy2(os.path.join(DIST, "launcher"), base)
    shutil.copy2(os.path.join(DIST, "arm64", "core.so"), os.path.join(base, "arm64"))
    for fixture, name in (("net_compatible", "net.so"), ("xml_ok", "xmll.so"), ("mod_scripted", "dozidudize.so")):
        shutil.copy2(os.path.join(FIXTURES, fixture + ".so"), os.path.join(base, "arm64", name))
    return base


def burst_microseconds(base, switches, log):
    """One run on a fresh pseudo-terminal: (elapsed, CPU) microseconds of the mod's burst."""
    record = os.path.join(base, "record.txt")
    if os.path.exists(record):
        os.remove(record)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    argv = [os.path.join(base, "launcher"), *switches, "--record", record, "--quiet"] + ([] if log else ["--nolog"])
    proc = subprocess.Popen(argv, cwd=base, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
    os.close(slave)

    def drain():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    enter = b"\r" if "-n" not in switches else b"\n"
    time.sleep(0.5)
    os.write(master, b"timedburst %d" % LINES + enter)
    result = None
    deadline = time.monotonic() + 300
    while result is None and time.monotonic() < deadline:
        time.sleep(0.05)
        try:
            with open(record) as f:
                m = re.search(r"^timedburst \d+ us=(\d+) cpu_us=(\d+)$", f.read(), re.M)
        except FileNotFoundError:
            m = None
        result = (int(m.group(1)), int(m.group(2))) if m else None
    os.write(master, b"quit" + enter)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(master)
    reader.join(timeout=5)
    if os.path.isdir(os.path.join(base, "logs")):
        shutil.rmtree(os.path.join(base, "logs"))
    if result is None:
        sys.exit("the server did not report its burst (%s)" % " ".join(argv))
    return result


def main():
    base = make_install()
    try:
        print("%d lines through the console, %d rounds, log on the file system of %s" % (LINES, ROUNDS, base))
        for name, switches in (("full-screen console", ["-f", "-t"]), ("plain console", ["-n"])):
            times = {True: [], False: []}
            for _ in range(ROUNDS):
                for log in (False, True):
                    times[log].append(burst_microseconds(base, switches, log))
            for index, what in ((1, "CPU"), (0, "elapsed")):
                without = statistics.median(t[index] for t in times[False])
                with_log = statistics.median(t[index] for t in times[True])
                print("%-20s %-7s without log %.3f us/line, with log %.3f us/line: ratio %.3f (target < 1.05)"
                      % (name, what, without / LINES, with_log / LINES, with_log / without))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
