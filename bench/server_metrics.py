#!/usr/bin/env python3
"""The frame loop's CPU time with the metrics endpoint and two console followers on against
both off, in one run.

Two servers of the real launcher and core run the scriptable test mod at a 60 frames/s limit,
both with an admin socket; one with --metrics on loopback, scraped once a second (as
Prometheus would), and two clients following its console (".follow") while a third prints a
line through it every second, one without any of that.
They run at the same time, so that the machine's load falls on both alike, in rounds of
ROUND seconds; each round reads the CPU time (user + system) of each server's main thread,
which runs the frame loop, and of the whole process (the endpoint's threads included), from
/proc/PID/task/*/schedstat. Printed: each figure per frame, and the ratio on / off (target for the frame loop:
at most 1.05).

The frame loop updates the statistics and the atomic metric figures whether or not the
endpoint is open (".status", ".frames" and ".metrics" need them), so "off" here is the server
without the endpoint and without scrapes, not a server without the statistics.

Usage: bench/server_metrics.py [build dir, default build/release]. A benchmark, not a test:
it exits 0 unless the servers cannot be run at all.
"""
import os
import re
import shutil
import signal
import subprocess
import socket
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
DIST = os.path.join(BUILD, "dist")
FIXTURES = os.path.join(BUILD, "fixtures")
ROUNDS = 4
ROUND = 10.0


class Server:
    def __init__(self, *switches):
        self.base = tempfile.mkdtemp(prefix="kvr-bench-")
        os.makedirs(os.path.join(self.base, "arm64"))
        shutil.copy2(os.path.join(DIST, "launcher"), self.base)
        shutil.copy2(os.path.join(DIST, "arm64", "core.so"), os.path.join(self.base, "arm64"))
        for fixture, name in (("net_compatible", "net.so"), ("xml_ok", "xmll.so"), ("mod_scripted", "dozidudize.so")):
            shutil.copy2(os.path.join(FIXTURES, fixture + ".so"), os.path.join(self.base, "arm64", name))
        self.out = os.path.join(self.base, "out.txt")
        with open(self.out, "wb") as out:
            self.proc = subprocess.Popen([os.path.join(self.base, "launcher"), "-n", "--adminsocket", "admin.sock",
                                          *switches, "--fps", "60"],
                                         cwd=self.base, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def metrics_url(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.out) as f:
                m = re.search(r"Metrics served at (http://\S+)", f.read())
            if m:
                return m.group(1)
            time.sleep(0.05)
        return None

    def cpu_seconds(self, whole_process):
        """On-CPU time from the scheduler's nanosecond account (schedstat), the main thread's
        or the sum over the process's threads; the clock-tick figures of stat are too coarse
        for a few milliseconds a second."""
        task_dir = "/proc/%d/task" % self.proc.pid
        tasks = os.listdir(task_dir) if whole_process else [str(self.proc.pid)]
        total = 0
        for task in tasks:
            try:
                with open(os.path.join(task_dir, task, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except FileNotFoundError:
                pass
        return total / 1e9

    def frames(self, url):
        for line in urllib.request.urlopen(url, timeout=5).read().decode().splitlines():
            if line.startswith("kvrdx_frames_total "):
                return float(line.split()[1])
        return 0.0

    def connect(self):
        deadline = time.monotonic() + 10
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(os.path.join(self.base, "admin.sock"))
                return s
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def follow(self):
        """A client that follows the console and reads everything, on a thread of its own; the
        number of bytes it has read is in the list it returns."""
        s = self.connect()
        s.sendall(b".follow\n")
        received = [0]

        def read():
            while True:
                try:
                    chunk = s.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                received[0] += len(chunk)

        threading.Thread(target=read, daemon=True).start()
        return received

    def command(self, line):
        s = self.connect()
        s.sendall(line.encode() + b"\n")
        data = b""
        while not data.endswith(b".\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        shutil.rmtree(self.base, ignore_errors=True)


def main():
    if not os.path.exists(os.path.join(DIST, "launcher")) or not os.path.exists(os.path.join(FIXTURES, "mod_scripted.so")):
        print("build first: %s has no launcher or test modules" % BUILD)
        return 1
    print("frame-loop CPU time, metrics endpoint and two followers on against off, 60 frames/s, %d rounds of %.0f s, %d CPUs, "
          "load average %.1f" % (ROUNDS, ROUND, os.cpu_count(), os.getloadavg()[0]))
    on, off = Server("--metrics", "127.0.0.1:0"), Server()
    try:
        url = on.metrics_url()
        if not url:
            print("the server with metrics did not say where it serves them")
            return 1
        followers = [on.follow(), on.follow()]
        off.connect().close()
        time.sleep(1)
        totals = {"on_loop": 0.0, "off_loop": 0.0, "on_process": 0.0, "off_process": 0.0}
        for round_number in range(ROUNDS):
            start = {key: server.cpu_seconds(whole) for key, server, whole in
                     (("on_loop", on, False), ("off_loop", off, False), ("on_process", on, True),
                      ("off_process", off, True))}
            frames_before = on.frames(url)
            deadline = time.monotonic() + ROUND
            while time.monotonic() < deadline:
                on.frames(url)   # a scrape a second
                # Both get the same command, so that only the followers and the endpoint differ.
                on.command("print a line for the followers")
                off.command("print a line for the followers")
                time.sleep(1)
            frames = on.frames(url) - frames_before
            round_cpu = {key: server.cpu_seconds(whole) - start[key] for key, server, whole in
                         (("on_loop", on, False), ("off_loop", off, False), ("on_process", on, True),
                          ("off_process", off, True))}
            for key in totals:
                totals[key] += round_cpu[key]
            print("round %d: %.0f frames; main thread on %.4f s, off %.4f s; process on %.4f s, off %.4f s"
                  % (round_number + 1, frames, round_cpu["on_loop"], round_cpu["off_loop"], round_cpu["on_process"],
                     round_cpu["off_process"]))
        frames = 60 * ROUNDS * ROUND
        print("frame loop (main thread): on %.1f us/frame, off %.1f us/frame, ratio on/off %.3f (target <= 1.05): %s"
              % (totals["on_loop"] / frames * 1e6, totals["off_loop"] / frames * 1e6,
                 totals["on_loop"] / totals["off_loop"] if totals["off_loop"] else float("nan"),
                 "meets target" if totals["off_loop"] and totals["on_loop"] / totals["off_loop"] <= 1.05 else "MISSES target"))
        print("the two followers read %d and %d bytes" % (followers[0][0], followers[1][0]))
        print("whole process (endpoint threads and scrapes included): on %.1f us/frame, off %.1f us/frame, ratio %.3f"
              % (totals["on_process"] / frames * 1e6, totals["off_process"] / frames * 1e6,
                 totals["on_process"] / totals["off_process"] if totals["off_process"] else float("nan")))
    finally:
        on.stop()
        off.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
