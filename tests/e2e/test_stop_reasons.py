"""End to end: the server log says why each run ended, once per run: quit, exit and reset from
the console or from an admin uid, each stop signal by name, the mod finishing, and a failed
start with its result."""
import os
import signal

from kvr_e2e import TIME_SCALE, Checks, Install, read_server_log, skip_if_unsuitable, wait_until
from test_admin_socket import Server

checks = Checks()
UID = os.getuid()


def log_reasons(base):
    """The log's lines that say why a run ended, in order."""
    _, texts, _ = read_server_log(os.path.join(base, "logs", "server.log"))
    return [t.decode(errors="replace") for t in texts if t.startswith((b"Stopping", b"Restarting"))]


def piped(stdin, net="net_compatible", mod_options=()):
    """A plain-console server fed stdin; its exit code and the log's reasons."""
    def run():
        install = Install(net=net)
        try:
            proc = install.run_piped("-n", stdin=stdin, mod_options=mod_options, timeout=30 * TIME_SCALE)
            return proc.returncode, log_reasons(install.base)
        finally:
            install.remove()
    return run


def admin(*commands):
    """A server told by kvrdx-ctl, one command after the other."""
    def run():
        server = Server()
        try:
            for command in commands:
                result = server.ctl(command)
                checks.expect(result.returncode == 0, "%s: kvrdx-ctl %d %r" % (command, result.returncode,
                                                                            result.stderr))
            return server.proc.wait(timeout=20 * TIME_SCALE), log_reasons(server.install.base)
        finally:
            server.stop()
    return run


def signalled(signum):
    """A running server that gets one stop signal."""
    def run():
        server = Server()
        try:
            # Its frames are running: the signal ends the loop, not the start.
            wait_until(lambda: any(l.startswith("Tick 2 ") for l in server.install.record_lines()), timeout=10)
            server.proc.send_signal(signum)
            return server.proc.wait(timeout=20 * TIME_SCALE), log_reasons(server.install.base)
        finally:
            server.stop()
    return run


CASES = [
    # (what, run, exit code, the log's reasons)
    ("quit typed", piped(b"quit\n"), 0, ["Stopping: quit from the console."]),
    ("EXIT typed after a reset", piped(b"reset\nEXIT\n"), 0,
     ["Restarting: reset from the console.", "Stopping: exit from the console."]),
    ("exit through the socket", admin("exit"), 0, ["Stopping: exit from admin uid %d." % UID]),
    ("reset, then quit through the socket", admin("reset", "QUIT"), 0,
     ["Restarting: reset from admin uid %d." % UID, "Stopping: quit from admin uid %d." % UID]),
    ("SIGTERM", signalled(signal.SIGTERM), 0, ["Stopping: SIGTERM received."]),
    ("SIGINT", signalled(signal.SIGINT), 0, ["Stopping: SIGINT received."]),
    ("SIGHUP", signalled(signal.SIGHUP), 0, ["Stopping: SIGHUP received."]),
    ("the mod finishes", piped(b"", mod_options=("--finish-after", "3")), 0, ["Stopping: the mod has finished."]),
    ("the mod refuses to start", piped(b"", mod_options=("--init-fail",)), 3,
     ["Stopping: the start failed (result 3)."]),
    ("no network module", piped(b"", net=None), 1, ["Stopping: the start failed (result 1)."]),
]


def main():
    skip_if_unsuitable()
    for what, run, code, reasons in CASES:
        print("case: " + what)
        got_code, got_reasons = run()
        checks.expect(got_code == code, "%s: exit code %s, expected %d" % (what, got_code, code))
        checks.expect(got_reasons == reasons, "%s: the log says %r, expected %r" % (what, got_reasons, reasons))
    checks.finish()


if __name__ == "__main__":
    main()
