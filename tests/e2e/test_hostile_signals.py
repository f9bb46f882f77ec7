"""Signal storms and a file size limit: SIGUSR1 sent thousands of times a second while standard
output is a slowly read pipe costs no console line, nor do stop signals arriving in the middle
of a long print (SIGHUP, which never forces a stop: the server stops once the print is out);
the storm leaves a frame-rate limit
where it is; and with --nolog and a file size limit on standard output the server does not die
of SIGXFSZ: it runs on, stops cleanly on "quit" with the mod's Shutdown, and removes its
admin socket."""
import os
import re
import signal
import subprocess
import threading
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()


class SignalStorm:
    """Sends SIGUSR1 to a process at about iRate signals a second until stopped."""

    def __init__(self, pid, rate, signum=signal.SIGUSR1):
        self.pid, self.rate, self.sent, self.signum = pid, rate, 0, signum
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start = time.monotonic()
        while self.running:
            due = int((time.monotonic() - start) * self.rate)
            while self.sent < due and self.running:
                try:
                    os.kill(self.pid, self.signum)
                except ProcessLookupError:
                    return
                self.sent += 1
            time.sleep(0.0005)

    def stop(self):
        self.running = False
        if self.thread.is_alive():
            self.thread.join()


def storm_over(out, lines):
    """Whether the storm should end: once three quarters of the burst have arrived, while the
    server is still blocked writing the rest. It must end well before the server's run does:
    once the run has put the default dispositions back, SIGUSR1 and SIGHUP end the process."""
    return b"burst line %d of %d\n" % (lines * 3 // 4, lines) in out[-4096:]


# --- SIGUSR1 storms while standard output is read slowly: every line arrives ------------------
LINES = 20000
for rate in (2000, 200):
    install = kvr_e2e.Install()
    try:
        proc = subprocess.Popen(install.argv("-n"), cwd=install.base,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        checks.expect(kvr_e2e.wait_until(lambda: any(l.startswith("Tick") for l in install.record_lines())),
                      "storm %d/s: no frames" % rate)
        storm = SignalStorm(proc.pid, rate)
        proc.stdin.write(b"burst %d\nquit\n" % LINES)
        proc.stdin.close()
        # A slow reader (a journal under load): small reads with pauses keep the pipe full, so
        # the server's writes block and the signals interrupt them.
        out = bytearray()
        while True:
            chunk = proc.stdout.read1(2048)
            if not chunk:
                break
            out += chunk
            if storm_over(out, LINES):
                storm.stop()
            time.sleep(0.001)
        storm.stop()
        proc.wait(timeout=30)
        got = set(int(m.group(1)) for m in re.finditer(rb"^burst line (\d+) of %d$" % LINES, bytes(out), re.M))
        print("storm %d/s: %d signals sent, %d of %d lines on standard output" % (rate, storm.sent, len(got), LINES))
        # The storm lasts as long as the reading: it must at least have been one.
        checks.expect(storm.sent >= 50, "storm %d/s: only %d signals sent" % (rate, storm.sent))
        checks.expect(len(got) == LINES, "storm %d/s: %d of %d lines arrived" % (rate, len(got), LINES))
        checks.expect(proc.returncode == 0, "storm %d/s: exit code %d" % (rate, proc.returncode))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        install.remove()

# --- Stop signals in the middle of a long print to a slow pipe -------------------------------
install = kvr_e2e.Install()
try:
    proc = subprocess.Popen(install.argv("-n"), cwd=install.base,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    checks.expect(kvr_e2e.wait_until(lambda: any(l.startswith("Tick") for l in install.record_lines())),
                  "SIGHUP storm: no frames")
    proc.stdin.write(b"burst %d\n" % LINES)
    proc.stdin.flush()
    storm = None
    out = bytearray()
    while True:
        chunk = proc.stdout.read1(2048)
        if not chunk:
            break
        out += chunk
        # Once the pipe has been full for a while, the server is blocked in its writes.
        if storm is None and len(out) > 64 * 1024:
            storm = SignalStorm(proc.pid, 2000, signal.SIGHUP)
        if storm and storm_over(out, LINES):
            storm.stop()
        time.sleep(0.001)
    if storm:
        storm.stop()
    proc.wait(timeout=30)
    got = set(int(m.group(1)) for m in re.finditer(rb"^burst line (\d+) of %d$" % LINES, bytes(out), re.M))
    print("SIGHUP storm during the print: %d signals, %d of %d lines on standard output"
          % (storm.sent if storm else 0, len(got), LINES))
    checks.expect(len(got) == LINES, "SIGHUP storm: %d of %d lines arrived" % (len(got), LINES))
    checks.expect(proc.returncode == 0, "SIGHUP storm: exit code %d" % proc.returncode)
    checks.expect("Shutdown" in install.record_lines(), "SIGHUP storm: no Shutdown")
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    install.remove()

# --- A SIGUSR1 storm does not lift the frame-rate limit ---------------------------------------
LIMIT = 20
install = kvr_e2e.Install()
try:
    proc = subprocess.Popen(install.argv("-s", mod_options=("--fps", str(LIMIT))), cwd=install.base,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    checks.expect(kvr_e2e.wait_until(lambda: any(l.startswith("Tick") for l in install.record_lines())),
                  "frame rate: no frames")
    storm = SignalStorm(proc.pid, 1000)
    time.sleep(0.5)
    before = sum(1 for l in install.record_lines() if l.startswith("Tick"))
    started = time.monotonic()
    time.sleep(3)
    frames = sum(1 for l in install.record_lines() if l.startswith("Tick")) - before
    rate = frames / (time.monotonic() - started)
    storm.stop()
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=20)
    print("frame rate at a limit of %d under 1,000 SIGUSR1/s: %.1f frames/s" % (LIMIT, rate))
    # Far from a timing bound: without the fix the storm gives some 900 frames/s.
    checks.expect(rate < LIMIT * 1.5, "frame rate: %.1f frames/s at a limit of %d" % (rate, LIMIT))
    checks.expect(proc.returncode == 0, "frame rate: exit code %d" % proc.returncode)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    install.remove()

# --- A file size limit on standard output with --nolog ----------------------------------------
install = kvr_e2e.Install()
try:
    out_path = os.path.join(install.base, "out.txt")
    sock = os.path.join(install.base, "a.sock")
    with open(out_path, "wb") as out:
        run = subprocess.run(["prlimit", "--fsize=8192:8192", "--", *install.argv("-n", "--adminsocket", sock,
                                                                                   "--nolog")],
                             cwd=install.base, input=b"burst 2000\nprint still here\nquit\n", stdout=out,
                             stderr=subprocess.PIPE, timeout=30)
    checks.expect(run.returncode == 0, "file size limit: exit code %d (153 is death by SIGXFSZ)" % run.returncode)
    checks.expect("Shutdown" in install.record_lines(), "file size limit: no Shutdown")
    checks.expect(not os.path.exists(sock), "file size limit: the admin socket was left behind")
    checks.expect(os.path.getsize(out_path) <= 8192, "file size limit: the output grew past it")
    print("file size limit: exit code %d, %d bytes of output" % (run.returncode, os.path.getsize(out_path)))
finally:
    install.remove()

checks.finish()
