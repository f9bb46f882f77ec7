"""End to end: the admin socket of the real launcher and core, driven by kvrdx-ctl and by raw
sockets. Commands and their replies (quit and reset included), the status query's JSON, who
is let in, and every kind of client the server must survive: a ninth one, an over-long
line, one that never reads its replies, a burst of 1,000 commands. After each bad client the
server must still answer."""
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import time

from kvr_e2e import Checks, Install, skip_if_unsuitable, wait_until

checks = Checks()
CTL_NAME = "kvrdx-ctl"


class Server:
    """A server with the scripted mod and an admin socket in its base folder."""

    def __init__(self, *mod_options, switches=("-n",), socket_option="admin.sock"):
        self.install = Install()
        shutil.copy2(os.path.join(os.environ["KVR_DIST_DIR"], CTL_NAME), self.install.base)
        self.ctl_path = os.path.join(self.install.base, CTL_NAME)
        self.sock = os.path.join(self.install.base, "admin.sock")
        self.out_path = os.path.join(self.install.base, "server.out")
        args = self.install.argv(*switches, "--adminsocket", socket_option, mod_options=mod_options)
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen(args, cwd=self.install.base, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT)
        if not wait_until(lambda: os.path.exists(self.sock) and self.ctl(".status").returncode == 0, timeout=10):
            print(self.output())
            raise RuntimeError("the server did not open its admin socket")

    def ctl(self, *command, stdin=None, prefix=(), timeout=20, time_limit=None):
        """kvrdx-ctl with the command; time_limit is its own --timeout in seconds, if given."""
        limit = ["--timeout", "%g" % time_limit] if time_limit else []
        return subprocess.run([*prefix, self.ctl_path, *limit, self.sock, *command], input=stdin,
                              capture_output=True, timeout=timeout, text=True)

    def status(self):
        result = self.ctl(".status")
        return json.loads(result.stdout) if result.returncode == 0 else None

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.sock)
        return s

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def answers(self, label):
        """The server is up and answers a command, after whatever a bad client did."""
        result = self.ctl("print", "still here")
        return checks.expect(result.returncode == 0 and result.stdout == "still here\n",
                             "%s: the server no longer answers (%d, %r, %r)" % (label, result.returncode,
                                                                                result.stdout, result.stderr))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.install.remove()


def read_reply(s, timeout=10):
    """Everything up to and including the end of one reply ("." line), or to the end of the
    connection."""
    s.settimeout(timeout)
    data = b""
    while not (data == b".\n" or data.endswith(b"\n.\n")):
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def read_to_end(s, timeout=10):
    s.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return data, True
        except socket.timeout:
            return data, False
        if not chunk:
            return data, True
        data += chunk


def commands_and_replies():
    server = Server("--status", b"\x82Players\x83: 5")
    try:
        mode = os.stat(server.sock).st_mode
        checks.expect(stat.S_ISSOCK(mode) and stat.S_IMODE(mode) == 0o660,
                      "socket file mode %o, expected a socket with 0660" % stat.S_IMODE(mode))

        result = server.ctl("print", "hello", "world")
        checks.expect(result.returncode == 0 and result.stdout == "hello world\n",
                      "print: %d %r %r" % (result.returncode, result.stdout, result.stderr))
        # Console text that looks like the protocol's own lines is still just text.
        result = server.ctl("print", ".")
        checks.expect(result.returncode == 0 and result.stdout == ".\n", "print .: %r" % result.stdout)
        result = server.ctl("exitcode", "7")
        checks.expect(result.returncode == 0 and result.stdout == "", "a silent command: %r" % result.stdout)
        # Several commands from standard input, each answered in turn.
        result = server.ctl(stdin="print one\n\nprint two\n")
        checks.expect(result.returncode == 0 and result.stdout == "one\ntwo\n", "stdin: %r" % result.stdout)
        # A line the console could never have typed is refused, not run.
        s = server.connect()
        s.sendall(b"print a\tb\n")
        reply = read_reply(s)
        checks.expect(reply.startswith(b"!") and reply.endswith(b"\n.\n"), "control character: %r" % reply)
        s.close()

        status = server.status()
        checks.expect(status is not None and list(status) == ["version", "pid", "state", "uptime_s", "frames",
                                                              "fps", "status", "run", "agones_state", "frame_ms",
                                                              "interval_ms", "late_frames", "target_fps"],
                      "status keys: %s" % status)
        if status:
            checks.expect(status["pid"] == server.proc.pid, "status pid %s" % status["pid"])
            checks.expect(status["state"] == "running", "status state %r" % status["state"])
            checks.expect(status["run"] == 1 and status["frames"] > 0 and status["fps"] > 0,
                          "status figures: %s" % status)
            checks.expect(status["status"] == "Players: 5", "status text without colour codes: %r" % status["status"])
            checks.expect(isinstance(status["version"], str) and status["version"].startswith("1."),
                          "status version: %r" % status["version"])

        # The health probe: the one word, exit code 0, and neither the mod nor the log hear of it.
        result = server.ctl(".health")
        checks.expect(result.returncode == 0 and result.stdout == "ok\n", "health: %d %r %r" % (
            result.returncode, result.stdout, result.stderr))

        commands = server.install.commands()
        checks.expect(commands == ["print hello world", "print .", "exitcode 7", "print one", "print two"],
                      "the mod received %s" % commands)
        out = server.output()
        checks.expect("> print hello world [admin uid %d]\n" % os.getuid() in out, "the command is not logged:\n" + out)
        checks.expect("> .status" not in out and "> .health" not in out, "status or health queries are logged")
        log_path = os.path.join(server.install.base, "logs", "server.log")
        log = open(log_path, encoding="utf-8", errors="replace").read() if os.path.exists(log_path) else ""
        checks.expect("> print hello world [admin uid %d]\n" % os.getuid() in log,
                      "the command is not in the server log %s" % log_path)

        # reset: the reply arrives, the server restarts, and a client connected before the
        # restart is served by the next run.
        waiting = server.connect()
        result = server.ctl("reset")
        checks.expect(result.returncode == 0, "reset: %d %r" % (result.returncode, result.stderr))
        checks.expect(wait_until(lambda: (server.status() or {}).get("run") == 2, timeout=15),
                      "no second run after reset")
        waiting.sendall(b"print after reset\n")
        checks.expect(read_reply(waiting) == b"|after reset\n.\n", "a client from before the reset is not served")
        waiting.close()

        result = server.ctl("quit")
        checks.expect(result.returncode == 0, "quit: %d %r" % (result.returncode, result.stderr))
        code = server.proc.wait(timeout=20)
        checks.expect(code == 7, "exit code %d after quit (the mod set 7)" % code)
        checks.expect(not os.path.exists(server.sock), "the socket file outlived the server")
        result = server.ctl(".status")
        checks.expect(result.returncode == 1 and "no server is listening" in result.stderr,
                      "nothing listening: %d %r" % (result.returncode, result.stderr))
    finally:
        server.stop()


def second_server_and_stale_socket():
    server = Server()
    try:
        # A second server on the same socket stops with 4 and leaves the first one alone.
        second = subprocess.run(server.install.argv("-n", "--adminsocket", "admin.sock"), cwd=server.install.base,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        checks.expect(second.returncode == 4, "second server: exit %d" % second.returncode)
        checks.expect(b"admin.sock" in second.stdout and b"already" in second.stdout,
                      "second server's message: %r" % second.stdout)
        server.answers("after a second server")
        # Killed, the server leaves its socket file; the next one replaces it.
        server.proc.kill()
        server.proc.wait()
        checks.expect(os.path.exists(server.sock), "a killed server's socket file is gone (test needs it)")
        with open(server.out_path, "ab") as out:
            server.proc = subprocess.Popen(server.install.argv("-n", "--adminsocket", "admin.sock"),
                                           cwd=server.install.base, stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=subprocess.STDOUT)
        checks.expect(wait_until(lambda: server.ctl(".status").returncode == 0, timeout=10),
                      "the stale socket was not replaced")
    finally:
        server.stop()


def permissions():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("permissions: skipped (needs root and setpriv)")
        return
    server = Server()
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    try:
        os.chmod(server.install.base, 0o755)
        # The socket file's mode keeps another user out at connect.
        result = server.ctl("print", "x", prefix=nobody)
        checks.expect(result.returncode == 2 and "permission denied" in result.stderr,
                      "another user at 0660: %d %r" % (result.returncode, result.stderr))
        # With the mode widened, the server itself turns the user away.
        os.chmod(server.sock, 0o666)
        result = server.ctl("print", "x", prefix=nobody)
        checks.expect(result.returncode == 2 and "denied" in result.stderr,
                      "another user at 0666: %d %r" % (result.returncode, result.stderr))
        # A member of the socket file's group is let in, as a supplementary group too.
        os.chmod(server.sock, 0o660)
        os.chown(server.sock, 0, 4242)
        member = ["setpriv", "--reuid=65534", "--regid=65534", "--groups=4242"]
        result = server.ctl("print", "member", prefix=member)
        checks.expect(result.returncode == 0 and result.stdout == "member\n",
                      "a member of the group: %d %r %r" % (result.returncode, result.stdout, result.stderr))
        checks.expect("> print member [admin uid 65534]" in server.output(), "the member's uid is not logged")
        checks.expect("print x" not in server.install.commands(), "a denied user's command ran")
        server.answers("after denied clients")
    finally:
        server.stop()


def bad_clients():
    server = Server()
    try:
        # Eight clients are served; a ninth is told the server is busy.
        clients = [server.connect() for _ in range(8)]
        for i, c in enumerate(clients):
            c.sendall(b"print client %d\n" % i)
            checks.expect(read_reply(c) == b"|client %d\n.\n" % i, "client %d not served" % i)
        ninth = server.connect()
        data, ended = read_to_end(ninth)
        checks.expect(data == b"busy\n" and ended, "ninth client: %r, closed %s" % (data, ended))
        result = server.ctl("print", "x")
        checks.expect(result.returncode == 1 and "no room" in result.stderr,
                      "kvrdx-ctl as ninth: %d %r" % (result.returncode, result.stderr))
        clients.pop().close()
        checks.expect(wait_until(lambda: server.ctl("print", "x").returncode == 0, timeout=5),
                      "no room again after a client left")
        for c in clients:
            c.close()

        # A line of 5,000 bytes: an error line, the connection closed, nothing run.
        s = server.connect()
        s.sendall(b"print " + b"x" * 4994 + b"\n")
        data, ended = read_to_end(s)
        checks.expect(data.startswith(b"!") and data.endswith(b"\n") and data.count(b"\n") == 1 and ended,
                      "over-long line: %r, closed %s" % (data[:100], ended))
        s.close()
        checks.expect(not any(c.startswith("print xxx") for c in server.install.commands()), "the long line ran")
        server.answers("after an over-long line")

        # A client that sends commands with long replies and never reads them is dropped.
        s = server.connect()
        s.setblocking(False)
        line = b"print " + b"y" * 4000 + b"\n"
        sent, dropped = 0, False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not dropped:
            try:
                s.send(line)
                sent += 1
            except BlockingIOError:
                time.sleep(0.01)
            except (BrokenPipeError, ConnectionResetError):
                dropped = True
        checks.expect(dropped, "a client that never reads was not dropped (%d commands sent)" % sent)
        checks.expect(sent * 4000 > 64 * 1024, "dropped after only %d commands" % sent)
        s.close()
        server.answers("after a client that never reads")

        # A client that vanishes in the middle of a line, and one that connects and leaves.
        s = server.connect()
        s.sendall(b"print half")
        s.close()
        server.connect().close()
        server.answers("after clients that vanished")
        checks.expect(server.proc.poll() is None, "the server is gone")
    finally:
        server.stop()


def burst():
    """1,000 commands at once through one connection: each runs once, in order, and each is
    answered. The frame rate meanwhile is printed (bench/server_pacing.py measures it against
    the limit); a timed assertion would measure the machine's load."""
    server = Server("--quiet", "--fps", "50")
    try:
        before = server.status()
        s = server.connect()
        started = time.monotonic()
        s.sendall(b"".join(b"print burst %d\n" % i for i in range(1000)))
        s.settimeout(30)
        data = b""
        while data.count(b"\n.\n") + (1 if data.startswith(b".\n") else 0) < 1000:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        took = time.monotonic() - started
        after = server.status()
        s.close()
        replies = data.split(b".\n")
        expected = [b"|burst %d\n" % i for i in range(1000)]
        checks.expect(replies[:1000] == expected and replies[1000:] == [b""],
                      "burst replies lost, doubled or out of order (%d replies)" % (len(replies) - 1))
        commands = [c for c in server.install.commands() if c.startswith("print burst")]
        checks.expect(commands == ["print burst %d" % i for i in range(1000)],
                      "the mod received %d burst commands, not each once in order" % len(commands))
        if before and after:
            frames = after["frames"] - before["frames"]
            print("burst: 1000 commands in %.2f s over %d frames: %.1f frames/s at a limit of 50 (%.0f %%)"
                  % (took, frames, frames / took, 100.0 * frames / took / 50))
            checks.expect(frames >= 1000 // 16, "1000 commands in %d frames: more than 16 per frame" % frames)
        server.answers("after a burst")
    finally:
        server.stop()


def main():
    skip_if_unsuitable()
    for part in (commands_and_replies, second_server_and_stale_socket, permissions, bad_clients, burst):
        print("--- " + part.__name__)
        part()
    checks.finish()


if __name__ == "__main__":
    main()
