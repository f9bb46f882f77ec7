"""Driver of tools/leak-check.sh: runs the launcher under valgrind in both console modes and
reads the leak summaries. Usage: leak_check.py <dist dir> <log dir> <suppressions>."""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

RESTARTS = 5
KEYS = b"reset\r" * RESTARTS + b"quit\r"
RUN_MARK = b"up on port"   # the example mod prints it once per run

dist, log_dir, suppressions = (os.path.abspath(a) for a in sys.argv[1:4])
os.makedirs(log_dir, exist_ok=True)


def valgrind(log):
    return ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99", "--num-callers=40",
            # Libraries closed before exit keep their symbols in the report.
            "--keep-debuginfo=yes", "--suppressions=" + suppressions, "--log-file=" + log]


def run_plain(base, log):
    result = subprocess.run(valgrind(log) + [os.path.join(base, "launcher"), "-n"], cwd=base,
                            input=KEYS.replace(b"\r", b"\n"), capture_output=True, timeout=600)
    return result.returncode, result.stdout + result.stderr


def run_full_screen(base, log):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    server = subprocess.Popen(valgrind(log) + [os.path.join(base, "launcher")], cwd=base, env=env,
                              stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    # Typed ahead: the terminal keeps the keys until each run's console reads them.
    os.write(master, KEYS)
    output = b""
    deadline = time.monotonic() + 600
    while server.poll() is None and time.monotonic() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            try:
                output += os.read(master, 65536)
            except OSError:
                break
    if server.poll() is None:
        server.kill()
    code = server.wait()
    os.close(master)
    return code, output


def summary(log):
    text = open(log, encoding="utf-8", errors="replace").read()
    figures = {}
    for kind in ("definitely lost", "indirectly lost", "possibly lost", "still reachable", "suppressed"):
        m = re.search(r"%s: ([\d,]+) bytes in ([\d,]+) blocks" % kind, text)
        figures[kind] = m.group(1) + " bytes in " + m.group(2) + " blocks" if m else "0 bytes"
    m = re.search(r"ERROR SUMMARY: (\d+) errors", text)
    errors = int(m.group(1)) if m else -1
    heap = re.search(r"total heap usage: .*", text)
    return figures, errors, heap.group(0) if heap else "", text


status = 0
for mode, runner in (("plain", run_plain), ("full-screen", run_full_screen)):
    base = tempfile.mkdtemp(prefix="kvr-leak-")
    try:
        shutil.copytree(dist, base, dirs_exist_ok=True)
        log = os.path.join(log_dir, mode + ".log")
        started = time.monotonic()
        code, output = runner(base, log)
        figures, errors, heap, text = summary(log)
        runs = output.count(RUN_MARK)
        print("leak-check %s: %d runs in %.0f s, exit code %d, %s" % (mode, runs, time.monotonic() - started, code, heap))
        print("leak-check %s: %s; errors %d" % (mode, "; ".join("%s %s" % kv for kv in figures.items()), errors))
        if code != 0 or errors != 0 or runs != RESTARTS + 1:
            status = 1
            print("leak-check %s: FAILED (see %s)" % (mode, log))
            print(text[-6000:])
    finally:
        shutil.rmtree(base, ignore_errors=True)
sys.exit(status)
