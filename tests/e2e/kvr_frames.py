"""A server for the frame-time and metrics tests: the scripted mod with a Tick of known length
at a frame-rate limit, an admin socket to ask it, and its console output in a file."""
import json
import os
import re
import signal
import socket
import subprocess

from kvr_e2e import Install, wait_until


class FrameServer:
    def __init__(self, fps, tick_us, switches=(), buffer_ticks=False):
        self.install = Install()
        self.sock = os.path.join(self.install.base, "admin.sock")
        self.out_path = os.path.join(self.install.base, "server.out")
        args = self.install.argv("-n", "--adminsocket", "admin.sock", *switches,
                                 mod_options=("--fps", str(fps), "--tick-us", str(tick_us),
                                              *(("--buffer-ticks",) if buffer_ticks else ())))
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen(args, cwd=self.install.base, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT)
        if not wait_until(lambda: os.path.exists(self.sock) and self.ask(".status") is not None, timeout=10):
            print(self.output())
            raise RuntimeError("the server did not open its admin socket")

    def ask(self, command):
        """The reply lines to one command, or None when the server does not answer."""
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(10)
            s.connect(self.sock)
            s.sendall(command.encode() + b"\n")
            data = b""
            while not (data == b".\n" or data.endswith(b"\n.\n")):
                chunk = s.recv(65536)
                if not chunk:
                    return None
                data += chunk
            s.close()
        except OSError:
            return None
        lines = data.decode("utf-8").split("\n")[:-2]
        if any(not line.startswith("|") for line in lines):
            return None
        return [line[1:] for line in lines]

    def status(self):
        lines = self.ask(".status")
        return json.loads(lines[0]) if lines else None

    def wait_for_frames(self, frames, timeout=30, interval=0.2):
        """The first status with at least that many frames, asking once per interval; None
        when none came within the timeout."""
        def enough():
            status = self.status()
            return status if status and status["frames"] >= frames else None
        return wait_until(enough, timeout=timeout, interval=interval)

    def ticks(self):
        """(start, took) of every Tick recorded so far, in microseconds (with buffer_ticks only
        the first until the server has stopped)."""
        ticks = []
        for line in self.install.record_lines():
            m = re.match(r"Tick \d+ t=(\d+) quit=\d took=(\d+)$", line)
            if m:
                ticks.append((int(m.group(1)), int(m.group(2))))
        return ticks

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def metrics_port(self):
        m = wait_until(lambda: re.search(r"Metrics served at http://127\.0\.0\.1:(\d+)/metrics", self.output()))
        return int(m.group(1)) if m else None

    def stop(self, keep=False):
        """Stops the server (its mod writes the buffered Ticks in its Shutdown); keep leaves
        the installation for reading, remove() takes it away."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not keep:
            self.install.remove()

    def remove(self):
        self.install.remove()
