"""End to end: how a kvrdx-ctl session ends against the real server. After quit the session
ends with 0, typed on a terminal (no new prompt) or piped; reset returns once the next run's
mod has started, and with 1 and the failure's lines when that run fails to start, when a stop
signal cancels the restart, or when the restart takes longer than --timeout."""
import os
import select
import signal
import subprocess
import time

from kvr_e2e import TIME_SCALE, skip_if_unsuitable, wait_until
import test_admin_socket
from test_admin_socket import Server

checks = test_admin_socket.checks
# Long enough that a reply sent when the restart begins comes well before the next run.
SHUTDOWN_DELAY_MS = 400


def initialized(server):
    return sum(1 for line in server.install.record_lines() if line == "Initialize -> 1")


def wait_for_exit(proc, label, timeout=20):
    try:
        return proc.wait(timeout=timeout * TIME_SCALE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        checks.expect(False, "%s: kvrdx-ctl did not end" % label)
        return None


def read_terminal(master, until, timeout=10):
    """What the terminal shows until until(data) holds, the terminal closes or time runs out."""
    data = b""
    deadline = time.monotonic() + timeout * TIME_SCALE
    while not until(data) and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the last holder of the terminal's other side has gone
            break
        if not chunk:
            break
        data += chunk
    return data


def quit_on_a_terminal():
    server = Server()
    master, slave = os.openpty()
    try:
        ctl = subprocess.Popen([server.ctl_path, server.sock], stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
        os.close(slave)
        slave = None
        # On a terminal without a command, kvrdx-ctl is the live console.
        shown = read_terminal(master, lambda d: d.endswith(b"kvrdx> "))
        checks.expect(shown.endswith(b"kvrdx> "), "terminal: first prompt %r" % shown)
        os.write(master, b"print on a terminal\r")
        shown = read_terminal(master, lambda d: d.endswith(b"on a terminal\r\nkvrdx> "))
        checks.expect(shown.endswith(b"on a terminal\r\nkvrdx> "), "terminal: reply and prompt %r" % shown)
        os.write(master, b"quit\r")
        code = wait_for_exit(ctl, "terminal quit")
        after = read_terminal(master, lambda d: False, timeout=0.5)
        checks.expect(code == 0, "terminal: exit %s after quit; the terminal showed %r" % (code, after))
        # The typed line, the server's echo of it, and no prompt after them.
        checks.expect(after.startswith(b"quit") and b"> quit [admin uid" in after and b"kvrdx>" not in after,
                      "terminal: after quit it showed %r, expected no prompt" % after)
        checks.expect(server.proc.wait(timeout=20 * TIME_SCALE) == 0, "terminal: the server did not stop")
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
        server.stop()


def quit_piped():
    server = Server()
    try:
        result = server.ctl(stdin="print before\nquit\nprint after\n")
        checks.expect(result.returncode == 0 and result.stdout == "before\n" and result.stderr == "",
                      "piped: %d %r %r" % (result.returncode, result.stdout, result.stderr))
        checks.expect(server.install.commands() == ["print before"],
                      "piped: the mod received %s" % server.install.commands())
        checks.expect(server.proc.wait(timeout=20 * TIME_SCALE) == 0, "piped: the server did not stop")
    finally:
        server.stop()


def reset_waits_for_the_next_run():
    server = Server("--shutdown-delay", str(SHUTDOWN_DELAY_MS), "--print", "mod started")
    try:
        waiting = server.connect()
        started = time.monotonic()
        result = server.ctl("reset")
        took = time.monotonic() - started
        # Read at once: whatever the record holds now was there when kvrdx-ctl returned.
        runs = initialized(server)
        checks.expect(result.returncode == 0 and result.stderr == "",
                      "reset: %d %r" % (result.returncode, result.stderr))
        checks.expect(runs == 2, "reset returned with %d mod start(s) recorded, expected 2" % runs)
        checks.expect(took >= SHUTDOWN_DELAY_MS / 1000.0, "reset returned after %.2f s, before the "
                      "mod's Shutdown (%d ms) was over" % (took, SHUTDOWN_DELAY_MS))
        # The reply is what the console printed during the restart: the next run's start.
        checks.expect(result.stdout == "KVR:ORBA Server for KVR:DX\n\nmod started\n",
                      "reset: reply %r" % result.stdout)
        status = server.status()
        checks.expect(status is not None and status["run"] == 2, "reset: status after it %s" % status)
        # A client connected before the restart is still there and served by the next run.
        waiting.sendall(b"print still connected\n")
        checks.expect(test_admin_socket.read_reply(waiting) == b"|still connected\n.\n",
                      "a client from before the reset is not served")
        waiting.close()

        # Interactive and piped sessions wait too, and go on after it.
        result = server.ctl(stdin="reset\nprint in run 3\n")
        checks.expect(result.returncode == 0 and result.stdout.endswith("mod started\nin run 3\n"),
                      "piped reset: %d %r %r" % (result.returncode, result.stdout, result.stderr))
        checks.expect(initialized(server) == 3, "piped reset: %d mod starts" % initialized(server))
    finally:
        server.stop()


def reset_whose_next_run_fails():
    server = Server()
    try:
        # An upload cut short, put in place as a whole new file (the running mod keeps its own).
        mod = os.path.join(server.install.base, "arm64", "dozidudize.so")
        with open(mod, "rb") as f:
            head = f.read(3000)
        with open(mod + ".new", "wb") as f:
            f.write(head)
        os.replace(mod + ".new", mod)
        result = server.ctl("reset")
        out = result.stdout.replace(server.install.base, "<base>")
        checks.expect(result.returncode == 1, "failed reset: exit %d" % result.returncode)
        checks.expect(out.endswith("<base>/arm64/dozidudize.so: file is truncated\n\n"
                                   "ERROR: Loading mod (<base>/arm64/dozidudize.so) failed!\n"
                                   "Press Q to shut down the server!\n"), "failed reset: reply %r" % out)
        checks.expect(result.stderr == "kvrdx-ctl: the next run failed to start (result 3)\n",
                      "failed reset: %r" % result.stderr)
        code = server.proc.wait(timeout=20 * TIME_SCALE)
        checks.expect(code == 3, "failed reset: the server ended with %d" % code)
    finally:
        server.stop()


def reset_cancelled_by_a_stop_signal():
    server = Server("--shutdown-delay", "1500")
    try:
        ctl = subprocess.Popen([server.ctl_path, server.sock, "reset"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        checks.expect(wait_until(lambda: "Shutdown begins" in server.install.record_lines(), timeout=10),
                      "cancelled reset: the mod's Shutdown did not begin")
        server.proc.send_signal(signal.SIGTERM)
        try:
            out, err = ctl.communicate(timeout=20 * TIME_SCALE)
        except subprocess.TimeoutExpired:
            ctl.kill()
            out, err = ctl.communicate()
        checks.expect(ctl.returncode == 1 and
                      err == "kvrdx-ctl: the server is stopping instead of restarting (SIGTERM received)\n",
                      "cancelled reset: %s %r %r" % (ctl.returncode, out, err))
        checks.expect(server.proc.wait(timeout=20 * TIME_SCALE) == 0, "cancelled reset: the server did not stop")
        checks.expect(initialized(server) == 1, "cancelled reset: %d mod starts" % initialized(server))
    finally:
        server.stop()


def reset_that_takes_too_long():
    server = Server("--shutdown-delay", "3000")
    try:
        started = time.monotonic()
        result = subprocess.run([server.ctl_path, "--timeout", "0.5", server.sock, "reset"], capture_output=True,
                                text=True, timeout=20 * TIME_SCALE)
        took = time.monotonic() - started
        checks.expect(result.returncode == 1 and
                      result.stderr == "kvrdx-ctl: the server's next run was not up after 0.5 seconds\n",
                      "slow reset: %d %r" % (result.returncode, result.stderr))
        checks.expect(0.5 <= took < 2.5, "slow reset: returned after %.2f s, limit 0.5 s, Shutdown 3 s" % took)
        # The restart itself goes on.
        checks.expect(wait_until(lambda: (server.status() or {}).get("run") == 2, timeout=20),
                      "slow reset: no second run")
    finally:
        server.stop()


def main():
    skip_if_unsuitable()
    for part in (quit_on_a_terminal, quit_piped, reset_waits_for_the_next_run, reset_whose_next_run_fails,
                 reset_cancelled_by_a_stop_signal, reset_that_takes_too_long):
        print("--- " + part.__name__)
        part()
    checks.finish()


if __name__ == "__main__":
    main()
