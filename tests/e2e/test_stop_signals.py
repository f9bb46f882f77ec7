"""Stop signals as an operator and a supervisor send them: duplicates that must not force a
stop (a hang-up delivers two SIGHUPs, a supervisor two SIGTERMs), the forced stop of an
insisting operator, signals the process was started with ignored, the user signals, and
signals that arrive while and after the launcher unloads the core.

The unload race is made likely with a test launcher that keeps the process alive for 100 ms
after unloading the core, with handlers of its own for the stop signals: a signal in that
window must reach the launcher's handler (the core put it back), never the core's unmapped
code. The same launcher tells whether SIGXFSZ, which the server log ignores while it runs, is
back as it was once the core has gone."""
import os
import shutil
import signal
import subprocess
import time

from kvr_e2e import Checks, Install, skip_if_unsuitable, wait_until

checks = Checks()
RACE_RUNS = 20


def start(install, *mod_options, launcher=None, preexec_fn=None):
    argv = [launcher or install.launcher, "--record", install.record, "--quiet", *mod_options]
    return subprocess.Popen(argv, cwd=install.base, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=preexec_fn)


def ticks(install):
    return sum(1 for l in install.record_lines() if l.startswith("Tick"))


def wait_running(install, what):
    running = wait_until(lambda: ticks(install) >= 2, 10)
    checks.expect(running, "%s: the server did not run" % what)
    return running


def finish(proc, timeout=10):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return out.decode(errors="replace"), err.decode(errors="replace")


def unload_race():
    """Two signals 1 ms apart during a 200 ms Shutdown, then the same signal again and again
    until the process is gone, so that some arrive while the core is unloaded and after."""
    linger = os.path.join(os.environ["KVR_FIXTURE_DIR"], "lingering_launcher")
    for name, signum in (("two SIGTERMs", signal.SIGTERM), ("double hang-up", signal.SIGHUP)):
        crashes, incomplete, after_unload = [], [], 0
        for run in range(RACE_RUNS):
            install = Install()
            try:
                shutil.copy2(linger, install.base)
                proc = start(install, "--shutdown-delay", "200",
                             launcher=os.path.join(install.base, "lingering_launcher"))
                if not wait_running(install, "%s run %d" % (name, run)):
                    proc.kill()
                    finish(proc)
                    continue
                first = time.monotonic()
                proc.send_signal(signum)
                time.sleep(0.001)
                proc.send_signal(signum)
                wait_until(lambda: "Shutdown" in install.record_lines(), 5, interval=0.001)
                # Keep well inside the second after the first signal: later SIGTERMs would
                # rightly force a stop.
                while proc.poll() is None and time.monotonic() - first < 0.8:
                    try:
                        proc.send_signal(signum)
                    except ProcessLookupError:
                        break
                    time.sleep(0.002)
                out, err = finish(proc)
                lines = install.record_lines()
                if proc.returncode != 0:
                    crashes.append((run, proc.returncode, err[-200:]))
                if lines.count("Shutdown") != 1 or lines[-1:] != ["Shutdown"]:
                    incomplete.append((run, lines[-2:]))
                for line in err.splitlines():
                    if line.startswith("signals after unload: "):
                        after_unload += int(line.split(": ")[1])
            finally:
                install.remove()
        checks.expect(not crashes, "%s: %d of %d runs did not exit with 0: %r" % (name, len(crashes), RACE_RUNS, crashes[:3]))
        checks.expect(not incomplete, "%s: Shutdown incomplete in %d runs: %r" % (name, len(incomplete), incomplete[:3]))
        # The window after the unload was hit, and the launcher's own handler took the signals.
        checks.expect(after_unload > 0, "%s: no signal reached the launcher after the unload" % name)
        print("%s: %d runs, %d signals reached the launcher after the core was unloaded" % (name, RACE_RUNS, after_unload))


def file_size_signal_after_unload():
    """A run with the server log open, stopped by "quit" and by SIGTERM: afterwards SIGXFSZ has
    the disposition the launcher had before, the default here and an ignore under a starter that
    ignored it."""
    linger = os.path.join(os.environ["KVR_FIXTURE_DIR"], "lingering_launcher")
    cases = [
        # name, disposition at start, stopped by SIGTERM (else "quit")
        ("default, quit", None, False),
        ("default, SIGTERM", None, True),
        ("ignored at start, quit", lambda: signal.signal(signal.SIGXFSZ, signal.SIG_IGN), False),
    ]
    for name, preexec, by_signal in cases:
        install = Install()
        try:
            shutil.copy2(linger, install.base)
            proc = start(install, launcher=os.path.join(install.base, "lingering_launcher"), preexec_fn=preexec)
            if not wait_running(install, name):
                proc.kill()
                finish(proc)
                continue
            checks.expect(os.path.exists(os.path.join(install.base, "logs", "server.log")),
                          "%s: the server log is not open" % name)
            if by_signal:
                proc.send_signal(signal.SIGTERM)
            else:
                proc.stdin.write(b"quit\n")
                proc.stdin.flush()
            out, err = finish(proc)
            checks.expect(proc.returncode == 0, "%s: exit code %r, stderr %r" % (name, proc.returncode, err[-300:]))
            checks.expect("SIGXFSZ after unload: as before" in err.splitlines(),
                          "%s: SIGXFSZ not put back: %r" % (name, err[-300:]))
        finally:
            install.remove()


def repeated_stop_signals():
    cases = [
        # name, first, second, seconds between, Shutdown delay (ms), exit code, Shutdown completes
        ("SIGTERM then SIGINT within a second: ignored", signal.SIGTERM, signal.SIGINT, 0.3, 1200, 0, True),
        ("SIGHUP twice a second apart: never forces", signal.SIGHUP, signal.SIGHUP, 1.2, 1800, 0, True),
        ("SIGHUP then SIGTERM after a second: forced", signal.SIGHUP, signal.SIGTERM, 1.2, 10000, 128 + 15, False),
        ("SIGINT then SIGINT after a second: forced", signal.SIGINT, signal.SIGINT, 1.2, 10000, 128 + 2, False),
    ]
    for name, first, second, between, delay, code, completes in cases:
        install = Install()
        try:
            proc = start(install, "--shutdown-delay", str(delay))
            if not wait_running(install, name):
                proc.kill()
                finish(proc)
                continue
            proc.send_signal(first)
            wait_until(lambda: "Shutdown begins" in install.record_lines(), 5)
            time.sleep(between)
            proc.send_signal(second)
            out, err = finish(proc)
            lines = install.record_lines()
            checks.expect(proc.returncode == code, "%s: exit code %r, expected %d" % (name, proc.returncode, code))
            checks.expect(("Shutdown" in lines) == completes, "%s: record ends %r" % (name, lines[-2:]))
            err_lines = err.splitlines()
            if completes:
                checks.expect(err_lines == [], "%s: standard error %r" % (name, err))
            else:
                signame = signal.Signals(second).name
                checks.expect(len(err_lines) == 1 and signame in err_lines[0] and "Shutdown" in err_lines[0],
                              "%s: standard error %r" % (name, err))
        finally:
            install.remove()


def ignored_and_user_signals():
    def ignoring(signum):
        return lambda: signal.signal(signum, signal.SIG_IGN)

    cases = [
        # name, disposition at start, signal sent, survives it
        ("SIGHUP under nohup stays ignored", ignoring(signal.SIGHUP), signal.SIGHUP),
        ("SIGINT of a background job stays ignored", ignoring(signal.SIGINT), signal.SIGINT),
        ("SIGTERM ignored by the starter stays ignored", ignoring(signal.SIGTERM), signal.SIGTERM),
        ("SIGUSR1 does not end the server", None, signal.SIGUSR1),
        ("SIGUSR2 does not end the server", None, signal.SIGUSR2),
    ]
    for name, preexec, signum in cases:
        install = Install()
        try:
            proc = start(install, preexec_fn=preexec)
            if not wait_running(install, name):
                proc.kill()
                finish(proc)
                continue
            proc.send_signal(signum)
            before = ticks(install)
            # Still running and still ticking, with no stop flag seen by the mod.
            ticking = wait_until(lambda: ticks(install) >= before + 5, 5)
            checks.expect(proc.poll() is None and ticking, "%s: server gone (%r) or stalled" % (name, proc.poll()))
            checks.expect(not any(l.endswith("quit=1") for l in install.record_lines()),
                          "%s: a stop was requested" % name)
            # A stop signal that is not ignored still stops it normally.
            proc.send_signal(signal.SIGTERM if signum != signal.SIGTERM else signal.SIGINT)
            finish(proc)
            checks.expect(proc.returncode == 0 and install.record_lines()[-1:] == ["Shutdown"],
                          "%s: then stopped with %r, record ends %r" % (name, proc.returncode, install.record_lines()[-1:]))
        finally:
            install.remove()


def main():
    skip_if_unsuitable()
    repeated_stop_signals()
    ignored_and_user_signals()
    file_size_signal_after_unload()
    unload_race()
    checks.finish()


if __name__ == "__main__":
    main()
