"""The full-screen console hands the terminal back in exactly the modes it found (`stty -g`
before and after the server, in the shell of a real terminal, tmux), however the run ends: a
typed quit or exit, a quit after a restart, a quit right after a resize, a quit while a burst
of lines is still being written, a stop signal and a second one that forces the stop."""
import os
import shlex
import signal

import kvr_e2e

kvr_e2e.skip_if_unsuitable(need_tmux=True)
checks = kvr_e2e.Checks()
BANNER = "KVR:ORBA Server for KVR:DX"


def server_pid(install):
    try:
        return int(open(os.path.join(install.base, "server.pid")).read())
    except (OSError, ValueError):
        return None


def type_line(term, text):
    term.type(text)
    term.send("Enter")


def restart_then_quit(term, install):
    type_line(term, "reset")
    restarted = kvr_e2e.wait_until(
        lambda: sum(l.startswith("Initialize argc") for l in install.record_lines()) == 2, timeout=15)
    checks.expect(restarted, "reset: the mod was not started again")
    term.wait_for(lambda s: any(BANNER in l for l in s), timeout=10)
    type_line(term, "quit")


def resize_then_quit(term, install):
    term.resize(60, 20)
    term.resize(100, 30)
    type_line(term, "quit")


def burst_then_quit(term, install):
    # Both lines in one go: the quit comes while the burst is still on its way to the terminal.
    term.type("burst 3000")
    term.send("Enter")
    type_line(term, "quit")


def signal_stop(iSignal, iCount):
    def stop(term, install):
        pid = server_pid(install)
        checks.expect(pid is not None, "no server pid")
        for _ in range(iCount):
            if pid:
                os.kill(pid, iSignal)
            if iCount > 1:
                # Only a second stop signal a second or more after the first forces the stop.
                kvr_e2e.wait_until(lambda: False, timeout=1.2)
    return stop


CASES = [
    # (label, how the run ends, exit status)
    ("quit", lambda term, install: type_line(term, "quit"), 0),
    ("exit", lambda term, install: type_line(term, "exit"), 0),
    ("quit after a restart", restart_then_quit, 0),
    ("quit right after a resize", resize_then_quit, 0),
    ("quit during a burst of output", burst_then_quit, 0),
    ("SIGTERM", signal_stop(signal.SIGTERM, 1), 0),
    ("SIGTERM twice: forced stop", signal_stop(signal.SIGTERM, 2), 128 + signal.SIGTERM),
]

for label, end_run, status in CASES:
    print("case: " + label)
    install = kvr_e2e.Install()
    before = os.path.join(install.base, "stty-before.txt")
    after = os.path.join(install.base, "stty-after.txt")
    argv = install.argv("--pidfile", "server.pid")
    if "forced" in label:
        # The mod's Shutdown hangs, so the stop can only end by force.
        argv += ["--shutdown-delay", "60000"]
    # The shell writes the marker only once the second stty has finished.
    command = "stty -g > %s; %s; echo \"status=$?\"; stty -g > %s; echo DONE; exec sleep 600" % (
        shlex.quote(before), " ".join(shlex.quote(a) for a in argv), shlex.quote(after))
    try:
        with kvr_e2e.Tmux("sh -c " + shlex.quote(command), cwd=install.base,
                          env={"LANG": "C.UTF-8", "TERM": "screen"}) as term:
            up = term.wait_for(lambda s: any(BANNER in l for l in s), timeout=15 * kvr_e2e.TIME_SCALE) and \
                kvr_e2e.wait_until(lambda: server_pid(install), timeout=10)
            if not checks.expect(up, "%s: the console did not come up" % label):
                term.dump()
                continue
            end_run(term, install)
            done = term.wait_for(lambda s: any(l.strip() == "DONE" for l in s), timeout=30 * kvr_e2e.TIME_SCALE)
            if not checks.expect(done, "%s: the shell did not get its terminal back" % label):
                term.dump()
                continue
            checks.expect(any(l.strip() == "status=%d" % status for l in term.screen()),
                          "%s: exit status line missing, expected status=%d" % (label, status)) or term.dump()
            modes_before, modes_after = open(before).read().strip(), open(after).read().strip()
            checks.expect(modes_before == modes_after, "%s: terminal modes before %s, after %s"
                          % (label, modes_before, modes_after))
    finally:
        install.remove()

checks.finish()
