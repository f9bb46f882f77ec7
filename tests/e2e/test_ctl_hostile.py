"""kvrdx-ctl against servers that misbehave, each played by a small socket server here: one that
never answers (the default time limit of 5 s ends the wait, with exit code 1 and a message, the
live console's wait for its first lines ends at --timeout too, while "reset" still waits longer
for its answer), one whose reply and error lines carry
terminal escapes, NUL, CR and invalid UTF-8 (all shown escaped), and ones that send a line far
longer than a real server can (the connection is closed at once with a message, whether the
line ends or never does)."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()
CTL = os.path.join(os.environ["KVR_DIST_DIR"], "kvrdx-ctl")


class FakeServer:
    """Listens on a Unix socket and answers each connection with serve(connection)."""
    count = 0

    def __init__(self, folder, serve):
        FakeServer.count += 1
        self.path = os.path.join(folder, "fake%d.sock" % FakeServer.count)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(4)
        self.serve = serve
        self.done = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        connection, _ = self.listener.accept()
        try:
            self.serve(connection)
        except OSError:
            pass  # the client closed the connection: that is what some cases wait for
        finally:
            connection.close()
            self.done.set()


def read_command(connection):
    data = b""
    while not data.endswith(b"\n"):
        chunk = connection.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def ctl(*args, timeout=60):
    started = time.monotonic()
    run = subprocess.run([CTL, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return run, time.monotonic() - started


folder = tempfile.mkdtemp(prefix="kvr-ctl-")
try:
    # --- A server that never answers: the default time limit ends the wait -----------------
    hold = threading.Event()

    def silent(connection):
        read_command(connection)
        hold.wait(30)

    server = FakeServer(folder, silent)
    run, took = ctl(server.path, ".status")
    hold.set()
    print("silent server: exit %d after %.2f s: %r" % (run.returncode, took, run.stderr))
    checks.expect(run.returncode == 1, "silent server: exit code %d" % run.returncode)
    checks.expect(4.5 <= took < 5 + 5 * kvr_e2e.TIME_SCALE, "silent server: gave up after %.2f s" % took)
    checks.expect(b"did not answer within 5 seconds" in run.stderr, "silent server: message %r" % run.stderr)

    # The live console waits no longer for the recent lines that start it.
    hold_attach = threading.Event()

    def silent_follow(connection):
        read_command(connection)
        hold_attach.wait(30)

    server = FakeServer(folder, silent_follow)
    run, took = ctl("--timeout", "1", server.path, "attach")
    hold_attach.set()
    checks.expect(run.returncode == 1 and 0.9 <= took < 1 + 5 * kvr_e2e.TIME_SCALE,
                  "silent server, attach: exit code %d after %.2f s" % (run.returncode, took))
    checks.expect(b"did not answer within 1 seconds" in run.stderr, "silent server, attach: message %r" % run.stderr)

    # "reset" is answered only once the next run is up: beyond the 5 s of other commands.
    def slow_restart(connection):
        read_command(connection)
        time.sleep(5.5)
        connection.sendall(b"|restarted\n.\n")

    server = FakeServer(folder, slow_restart)
    run, took = ctl(server.path, "reset")
    checks.expect(run.returncode == 0 and run.stdout == b"restarted\n",
                  "reset after 5.5 s: exit code %d, out %r, err %r" % (run.returncode, run.stdout, run.stderr))

    # --- Escapes in reply and error lines are shown, not obeyed -----------------------------
    def hostile_text(connection):
        read_command(connection)
        connection.sendall(b"|\x1b]0;PWNED\x07\x1b[2J\x00\rok gr\xc3\xbc\xc3\x9fe \xff\xc2\x9b\n"
                           b"!no \x1b[31mred\x1b[0m\n.\n")

    server = FakeServer(folder, hostile_text)
    run, _ = ctl(server.path, "status")
    checks.expect(run.stdout == b"\\x1b]0;PWNED\\x07\\x1b[2J\\x00\\x0dok gr\xc3\xbc\xc3\x9fe \\xff\\xc2\\x9b\n",
                  "escapes: reply printed as %r" % run.stdout)
    checks.expect(run.stderr == b"kvrdx-ctl: no \\x1b[31mred\\x1b[0m\n", "escapes: error printed as %r" % run.stderr)
    checks.expect(run.returncode == 1, "escapes: exit code %d for a refused command" % run.returncode)

    # --- Lines longer than a server sends: closed at once, ended or not ---------------------
    def huge_line(connection):
        read_command(connection)
        piece = b"x" * (1 << 20)
        connection.sendall(b"|")
        for _ in range(32):
            connection.sendall(piece)
        connection.sendall(b"\n.\n")

    def endless(connection):
        read_command(connection)
        piece = b"y" * (1 << 16)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            connection.sendall(piece)  # fails once the client has closed the connection

    for what, serve in (("a 32 MiB line", huge_line), ("a stream without a line end", endless)):
        server = FakeServer(folder, serve)
        run, took = ctl(server.path, "status", timeout=40)
        print("%s: exit %d after %.2f s, %d bytes printed" % (what, run.returncode, took, len(run.stdout)))
        checks.expect(run.returncode == 1, "%s: exit code %d" % (what, run.returncode))
        checks.expect(b"sent a line longer than 65536 bytes" in run.stderr, "%s: message %r" % (what, run.stderr))
        checks.expect(run.stdout == b"", "%s: printed %d bytes" % (what, len(run.stdout)))
        checks.expect(server.done.wait(10), "%s: the connection was not closed" % what)
finally:
    shutil.rmtree(folder, ignore_errors=True)

checks.finish()
