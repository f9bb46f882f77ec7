#!/usr/bin/env python3
"""Frame pacing figures of the real launcher and core, driven by the scriptable test mod.

Prints, each beside its target:
  - default pacing: the mean frame period (40 to 42 ms) and the server's CPU use while idle
    (at most 1 % of one core over 10 s);
  - frame-rate limits 30, 60, 120 and 250: the achieved rate (within 1 % of the limit) and the
    50th and 99th percentile of |frame time - 1000/limit| (p99 at most 2 ms);
  - the time from starting the launcher to the mod's first Tick (under 50 ms);
  - a burst of 1,000 admin-socket commands at a limit of 50 frames/s: the frame rate during
    the burst against the limit (within 10 %) and against the same server's rate just before;
  - 1,000 SIGUSR1 a second for 5 s at limits of 20 and 60 frames/s, and with the default
    pacing: the achieved rate as a ratio of the limit (within 1 %; the default pacing against
    the same server's rate without signals);
  - an Agones SDK server that accepts connections and never answers, at a limit of 60: the rate
    (within 1 % of the limit) and its ratio to the same limit without Agones.

Frame times come from the mod's own CLOCK_MONOTONIC stamps in its Tick records.
Usage: bench/server_pacing.py [--realtime] [build dir, default build/release]. A benchmark,
not a test: it always exits 0 unless the server cannot be run at all. On a busy machine the
figures measure the scheduler more than the pacing; --realtime runs the server under
`chrt --fifo 10` (root only) to take other processes out of the picture.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGS = [a for a in sys.argv[1:] if a != "--realtime"]
REALTIME = "--realtime" in sys.argv[1:]
BUILD = os.path.abspath(ARGS[0]) if ARGS else os.path.join(ROOT, "build", "release")
DIST = os.path.join(BUILD, "dist")
FIXTURES = os.path.join(BUILD, "fixtures")
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


class Server:
    """A temporary installation running the scriptable mod in silent mode."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="kvr-bench-")
        os.makedirs(os.path.join(self.base, "arm64"))
        shutil.copy2(os.path.join(DIST, "launcher"), self.base)
        shutil.copy2(os.path.join(DIST, "arm64", "core.so"), os.path.join(self.base, "arm64"))
        for fixture, name in (("net_compatible", "net.so"), ("xml_ok", "xmll.so"), ("mod_scripted", "dozidudize.so")):
            shutil.copy2(os.path.join(FIXTURES, fixture + ".so"), os.path.join(self.base, "arm64", name))
        self.record = os.path.join(self.base, "record.txt")
        self.proc = None
        self.started = None

    def start(self, *mod_options, env=None):
        self.started = time.monotonic()
        prefix = ["chrt", "--fifo", "10"] if REALTIME else []
        self.proc = subprocess.Popen(prefix + [os.path.join(self.base, "launcher"), "-s", "--record", self.record, "--quiet",
                                      "--buffer-ticks", *mod_options], cwd=self.base, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tick_times_ms(self):
        """The CLOCK_MONOTONIC stamps of the Ticks so far, in milliseconds."""
        times = []
        try:
            with open(self.record) as f:
                for line in f:
                    if line.startswith("Tick "):
                        times.append(int(line.split(" t=")[1].split()[0]) / 1000.0)
        except FileNotFoundError:
            pass
        return times

    def wait_for_ticks(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.tick_times_ms()) < count and time.monotonic() < deadline:
            time.sleep(0.005)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND   # utime + stime

    def stop_and_read_ticks(self):
        """Stops the server; the mod writes its buffered Tick records in its Shutdown."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        ticks = self.tick_times_ms()
        shutil.rmtree(self.base, ignore_errors=True)
        return ticks

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        shutil.rmtree(self.base, ignore_errors=True)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def verdict(ok):
    return "meets target" if ok else "MISSES target"


def default_pacing():
    server = Server()
    server.start()
    server.wait_for_ticks(1)
    time.sleep(1)
    cpu_before, wall_before = server.cpu_seconds(), time.monotonic()
    time.sleep(10)
    cpu_after, wall_after = server.cpu_seconds(), time.monotonic()
    ticks = server.stop_and_read_ticks()
    ticks = ticks[2:]   # leave out the start
    periods = [b - a for a, b in zip(ticks, ticks[1:])]
    mean = statistics.mean(periods)
    cpu = 100.0 * (cpu_after - cpu_before) / (wall_after - wall_before)
    print("default pacing: mean frame period %.2f ms over %d frames (target 40-42 ms): %s"
          % (mean, len(periods), verdict(40 <= mean <= 42)))
    print("default pacing: CPU use while idle %.2f %% of one core over %.1f s (target <= 1 %%): %s"
          % (cpu, wall_after - wall_before, verdict(cpu <= 1.0)))


def frame_rate_limits():
    for limit in (30, 60, 120, 250):
        server = Server()
        server.start("--fps", str(limit))
        server.wait_for_ticks(1)
        time.sleep(5)
        ticks = server.stop_and_read_ticks()
        ticks = ticks[limit // 2:]   # leave out the start
        rate = (len(ticks) - 1) / ((ticks[-1] - ticks[0]) / 1000.0)
        ideal = 1000.0 / limit
        errors = [abs((b - a) - ideal) for a, b in zip(ticks, ticks[1:])]
        p50, p99 = percentile(errors, 50), percentile(errors, 99)
        print("limit %3d: achieved %.2f frames/s (%+.2f %%, target within 1 %%): %s; "
              "|frame time - %.2f ms| p50 %.3f ms, p99 %.3f ms (target p99 <= 2 ms): %s"
              % (limit, rate, 100.0 * (rate - limit) / limit, verdict(abs(rate - limit) <= limit * 0.01), ideal, p50,
                 p99, verdict(p99 <= 2.0)))


def start_up():
    delays = []
    for _ in range(10):
        server = Server()
        server.start()
        server.wait_for_ticks(1)
        ticks = server.tick_times_ms()
        delays.append(ticks[0] - server.started * 1000.0)
        server.stop()
    print("start to first Tick: median %.1f ms, max %.1f ms over %d starts (target < 50 ms): %s"
          % (statistics.median(delays), max(delays), len(delays), verdict(max(delays) < 50)))


def admin_burst():
    server = Server()
    sock = os.path.join(server.base, "admin.sock")
    server.start("--fps", "50", "--adminsocket", sock)
    server.wait_for_ticks(1)
    deadline = time.monotonic() + 10
    while not os.path.exists(sock) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(3)
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(sock)
    burst_start = time.monotonic() * 1000.0
    client.sendall(b"".join(b"burst %d\n" % i for i in range(1000)))
    received = b""
    while received.count(b".\n") < 1000:
        chunk = client.recv(65536)
        if not chunk:
            break
        received += chunk
    burst_end = time.monotonic() * 1000.0
    client.close()
    ticks = server.stop_and_read_ticks()

    def rate(start, end):
        inside = [t for t in ticks if start <= t <= end]
        return (len(inside) - 1) / ((inside[-1] - inside[0]) / 1000.0) if len(inside) > 1 else 0.0

    before = rate(burst_start - 2000, burst_start)
    during = rate(burst_start, burst_end)
    print("admin burst: 1000 commands in %.2f s, %.2f frames/s during it (%+.1f %% of the limit 50, target "
          "within 10 %%): %s; %.2f frames/s in the 2 s before (ratio %.3f)"
          % ((burst_end - burst_start) / 1000.0, during, 100.0 * (during - 50) / 50, verdict(abs(during - 50) <= 5),
             before, during / before if before else 0.0))


def signal_storm():
    """The frame rate while SIGUSR1 arrives 1,000 times a second: a signal must not shorten
    the pause between frames."""
    def storm_rate(mod_options, with_storm):
        server = Server()
        server.start(*mod_options)
        server.wait_for_ticks(1)
        time.sleep(1)
        window_start = time.monotonic() * 1000.0
        sent = 0
        while time.monotonic() * 1000.0 < window_start + 5000:
            if with_storm:
                due = int(time.monotonic() * 1000.0 - window_start)
                while sent < due:
                    server.proc.send_signal(signal.SIGUSR1)
                    sent += 1
            time.sleep(0.0005)
        window_end = time.monotonic() * 1000.0
        ticks = [t for t in server.stop_and_read_ticks() if window_start <= t <= window_end]
        rate = (len(ticks) - 1) / ((ticks[-1] - ticks[0]) / 1000.0) if len(ticks) > 1 else 0.0
        return rate, sent / ((window_end - window_start) / 1000.0)

    for limit in (20, 60):
        rate, signals = storm_rate(("--fps", str(limit)), True)
        print("signal storm, limit %d: %.2f frames/s under %.0f SIGUSR1/s, ratio to the limit %.3f "
              "(target within 1 %%): %s" % (limit, rate, signals, rate / limit, verdict(abs(rate - limit) <= limit * 0.01)))
    quiet, _ = storm_rate((), False)
    rate, signals = storm_rate((), True)
    print("signal storm, default pacing: %.2f frames/s under %.0f SIGUSR1/s, %.2f without, ratio %.3f "
          "(target within 1 %%): %s" % (rate, signals, quiet, rate / quiet if quiet else 0.0,
                                        verdict(quiet > 0 and abs(rate - quiet) <= quiet * 0.01)))


def stuck_sdk_server():
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import agones_sidecar
    sidecar = agones_sidecar.Sidecar(mode="stuck").start()
    rates = []
    try:
        for port in (None, sidecar.port):
            env = dict(os.environ)
            env.pop("AGONES_SDK_HTTP_PORT", None)
            if port:
                env["AGONES_SDK_HTTP_PORT"] = str(port)
            server = Server()
            server.start("--fps", "60", env=env)
            server.wait_for_ticks(1)
            time.sleep(5)
            ticks = server.stop_and_read_ticks()[30:]   # leave out the start
            rates.append((len(ticks) - 1) / ((ticks[-1] - ticks[0]) / 1000.0))
    finally:
        sidecar.stop()
    print("stuck Agones SDK server at limit 60: %.2f frames/s (%+.2f %%, target within 1 %%): %s; "
          "%.2f frames/s without Agones (ratio %.4f); %d connections held"
          % (rates[1], 100.0 * (rates[1] - 60) / 60, verdict(abs(rates[1] - 60) <= 0.6), rates[0], rates[1] / rates[0],
             len(sidecar.record("CONNECT"))))


def main():
    if not os.path.exists(os.path.join(DIST, "launcher")) or not os.path.exists(os.path.join(FIXTURES, "mod_scripted.so")):
        print("build first: %s has no launcher or test modules" % BUILD)
        return 1
    print("server frame pacing, %s, %d CPUs, load average %.1f%s"
          % (BUILD, os.cpu_count(), os.getloadavg()[0], ", real-time priority" if REALTIME else ""))
    start_up()
    default_pacing()
    frame_rate_limits()
    admin_burst()
    signal_storm()
    stuck_sdk_server()
    return 0


if __name__ == "__main__":
    sys.exit(main())
