"""Under a supervisor: a datagram listener as NOTIFY_SOCKET (an abstract name) receives READY,
STATUS, RELOADING, READY again and STOPPING in that order; with WATCHDOG_USEC=200000 the pings
come at least every 100 ms while the frames run, and stop when the mod hangs in Tick. The hung
server is then sent SIGABRT, as the supervisor does, and leaves a dump and a line naming it."""
import os
import signal
import socket
import statistics
import subprocess
import time

import crash_e2e
import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()


class Listener:
    """A notify socket: every datagram with the monotonic time it arrived."""

    def __init__(self):
        self.name = "@kvr-e2e-notify-%d-%d" % (os.getpid(), int(time.monotonic() * 1000))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + self.name[1:])
        self.sock.settimeout(0.05)
        self.messages = []

    def collect(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            self.messages.append((time.monotonic(), data.decode("utf-8", "replace")))

    def collect_until(self, predicate, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not predicate(self.texts()):
            self.collect(0.1)
        return predicate(self.texts())

    def texts(self):
        return [m for _, m in self.messages if m != "WATCHDOG=1"]

    def pings(self):
        return [t for t, m in self.messages if m == "WATCHDOG=1"]

    def close(self):
        self.sock.close()


def start(install, listener, watchdog=None, mod_options=()):
    env = dict(os.environ, NOTIFY_SOCKET=listener.name)
    env.pop("WATCHDOG_PID", None)
    env.pop("WATCHDOG_USEC", None)
    if watchdog:
        env["WATCHDOG_USEC"] = str(watchdog)
    return subprocess.Popen(install.argv("-n", mod_options=mod_options), cwd=install.base, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def type_line(proc, line):
    proc.stdin.write(line + b"\n")
    proc.stdin.flush()


# --- The notifications of a run, a reset and a stop -------------------------------------------
install = kvr_e2e.Install()
listener = Listener()
try:
    proc = start(install, listener, mod_options=("--status", b"\x82Players: 5 #FF0000red"))
    checks.expect(listener.collect_until(lambda t: len(t) >= 2), "notify: nothing after the start: %r" % listener.texts())
    type_line(proc, b"reset")
    listener.collect_until(lambda t: t.count("READY=1") >= 2)
    type_line(proc, b"quit")
    proc.stdin.close()
    code = proc.wait(timeout=30)
    listener.collect(0.3)
    checks.expect(code == 0, "notify: exit code %d, stderr %r" % (code, proc.stderr.read()))
    checks.expect(listener.texts() == ["READY=1", "STATUS=Players: 5 red", "RELOADING=1", "READY=1", "STOPPING=1"],
                  "notify: messages %r" % listener.texts())
    checks.expect(listener.pings() == [], "notify: watchdog pings without WATCHDOG_USEC")
finally:
    listener.close()
    install.remove()

# --- The watchdog: steady pings from the frame loop, none once a frame hangs --------------------
install = kvr_e2e.Install()
listener = Listener()
try:
    proc = start(install, listener, watchdog=200000)
    listener.collect_until(lambda t: "READY=1" in t)
    listener.collect(2.0)
    running = listener.pings()
    gaps = [round((b - a) * 1000) for a, b in zip(running, running[1:])]
    print("gaps between pings while running (ms): %r" % gaps)
    checks.expect(len(gaps) >= 10, "watchdog: only %d pings in 2 s" % len(running))
    if gaps:
        # Half the interval is 100 ms, and the pings keep within it while the frames come on
        # time. On a busy machine the server (or this listener) is sometimes not scheduled for a
        # while; a few such gaps are the machine's, a pattern of them would be the server's.
        late = [g for g in gaps if g > 100]
        checks.expect(statistics.median(gaps) <= 100 and len(late) <= len(gaps) // 10 + 1,
                      "watchdog: median gap %d ms, gaps over 100 ms: %r" % (statistics.median(gaps), late))
    type_line(proc, b"hang")
    kvr_e2e.wait_until(lambda: "hang" in install.commands(), timeout=10)
    listener.collect(0.3)  # a ping already on its way
    before = len(listener.pings())
    listener.collect(1.0)
    checks.expect(len(listener.pings()) == before, "watchdog: %d pings from a hung frame"
                  % (len(listener.pings()) - before))
    checks.expect(proc.poll() is None, "watchdog: the hung server ended by itself")

    # What the supervisor does next: SIGABRT, and the crash handler writes the hang's dump.
    sanitized = False
    try:
        crash_e2e.skip_if_unsuitable()
    except SystemExit:
        sanitized = True
    if sanitized:
        proc.kill()
        proc.wait()
    else:
        proc.send_signal(signal.SIGABRT)
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait()
        checks.expect(code == -signal.SIGABRT, "watchdog: ended with %d after SIGABRT" % code)
        dumps = [n for n in crash_e2e.listing(install) or [] if crash_e2e.DUMP_NAME.match(n)]
        checks.expect(len(dumps) == 1, "watchdog: dump folder %r" % crash_e2e.listing(install))
        stderr = proc.stderr.read().decode("utf-8", "replace")
        if dumps:
            line = "The server crashed with SIGABRT; crash dump: %s" % os.path.join(crash_e2e.dump_folder(install),
                                                                                  dumps[0])
            checks.expect(line in stderr, "watchdog: standard error %r lacks %r" % (stderr, line))
            texts = kvr_e2e.read_server_log(os.path.join(install.base, "logs", "server.log"))[1]
            checks.expect(texts and texts[-1] == line.encode(), "watchdog: the log ends with %r" % texts[-2:])
            walk = crash_e2e.stackwalk(os.path.join(crash_e2e.dump_folder(install), dumps[0]))
            checks.expect("dozidudize.so" in "".join(crash_e2e.crashed_thread_frames(walk)),
                          "watchdog: the dump's stack does not show the hung mod")
finally:
    if proc.poll() is None:
        proc.kill()
    listener.close()
    install.remove()

checks.finish()
