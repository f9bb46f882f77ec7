"""A crash under the full-screen console, in a real terminal (tmux): the report is written
and the terminal is usable afterwards, in the same modes as before the server started. This
holds too when a crash file cannot be written (a FIFO with a reader that never reads in place
of the pending-upload log) and when the report gets stuck for good and the watchdog ends the
process: the terminal is given back before anything is written."""
import os
import shlex
import shutil
import stat
import time

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(need_tmux=True, under_asan=True)
checks = kvr_e2e.Checks()


def plant_fifo(install):
    """A FIFO as the pending-upload log, held open by a reader that never reads; returns the
    reader's descriptor."""
    os.makedirs(crash_e2e.dump_folder(install))
    fifo = os.path.join(crash_e2e.dump_folder(install), crash_e2e.PENDING_LOG)
    os.mkfifo(fifo)
    return os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)


def add_stuck_initialiser(install):
    shutil.copy2(os.path.join(os.environ["KVR_FIXTURE_DIR"], "stuck_initialiser.so"),
                 os.path.join(install.base, "arm64"))


CASES = [
    # (label, crash kind, exit status, preparation, (least, most) seconds from crash to shell,
    #  whether the report is written)
    ("segv", "segv", 139, None, (0, 10), True),
    ("heap", "heap", 134, None, (0, 10), True),
    ("FIFO as the pending log", "segv", 139, plant_fifo, (0, 1.5), True),
    # The report waits for the loader for ever; the watchdog ends the process after 2 s.
    ("report stuck", "stuck", 139, add_stuck_initialiser, (1.8, 10), False),
]

for label, kind, status, prepare, (least, most), reported in CASES:
    if kind == "heap" and crash_e2e.sanitizer():
        print("case %s not run: the sanitizer reports heap corruption itself" % label)
        continue
    print("case: full-screen console, " + label)
    install = crash_e2e.new_install()
    before = os.path.join(install.base, "stty-before.txt")
    after = os.path.join(install.base, "stty-after.txt")
    # The shell records the terminal's modes before and after the server, and the server's
    # exit status; it only gets to the second stty once the crashed server is gone, and then
    # stays for typing.
    command = "export LANG=C.UTF-8; stty -a > %s; %s; echo \"status=$?\"; stty -a > %s; echo DONE; exec sh" % (
        shlex.quote(before), " ".join(shlex.quote(a) for a in install.argv()), shlex.quote(after))
    held = prepare(install) if prepare else None
    try:
        with kvr_e2e.Tmux("sh -c " + shlex.quote(command), cwd=install.base) as term:
            running = kvr_e2e.wait_until(lambda: "tick 3" in install.record_lines(), timeout=15)
            if not checks.expect(running, "%s: the server did not start" % label):
                term.dump()
                continue
            term.type("crash " + kind)
            term.send("Enter")
            crashed_at = time.monotonic()
            done = term.wait_for(lambda screen: any(l.strip() == "DONE" for l in screen), timeout=15)
            if not checks.expect(done, "%s: the shell did not get its terminal back" % label):
                term.dump()
                continue
            took = time.monotonic() - crashed_at
            print("crash to shell prompt, %s: %.3f s" % (label, took))
            most *= kvr_e2e.TIME_SCALE
            checks.expect(least <= took <= most, "%s: crash to shell prompt took %.3f s, expected %s to %s s"
                          % (label, took, least, most))
            screen = term.screen()
            checks.expect(any(l.strip() == "status=%d" % status for l in screen),
                          "%s: exit status line missing, expected status=%d" % (label, status))
            checks.expect(crash_e2e.read(before) == crash_e2e.read(after),
                          "%s: terminal modes differ after the crash:\n%s\n---\n%s"
                          % (label, crash_e2e.read(before), crash_e2e.read(after)))
            # Typing reaches the shell again: a command echoes and runs.
            term.type("echo typed-$((6*7))")
            term.send("Enter")
            checks.expect(term.wait_for(lambda screen: any(l.strip() == "typed-42" for l in screen), timeout=10),
                          "%s: the terminal does not take input after the crash" % label) or term.dump()
        names = crash_e2e.listing(install) or []
        dumps = [n for n in names if crash_e2e.DUMP_NAME.match(n)]
        logs = [n for n in names if crash_e2e.LOG_NAME.match(n)]
        checks.expect(len(dumps) == 1, "%s: dumps %r" % (label, dumps))
        checks.expect(len(logs) == (1 if reported else 0), "%s: crash logs %r" % (label, logs))
        for log in logs:
            reports = crash_e2e.split_reports(crash_e2e.read(os.path.join(crash_e2e.dump_folder(install), log)))
            checks.expect(reports is not None and len(reports) == 1, "%s: crash log %s is not one report"
                          % (label, log))
        pending = os.path.join(crash_e2e.dump_folder(install), crash_e2e.PENDING_LOG)
        if prepare is plant_fifo:
            checks.expect(stat.S_ISFIFO(os.lstat(pending).st_mode), "%s: the FIFO was replaced" % label)
        elif reported:
            reports = crash_e2e.split_reports(crash_e2e.read(pending))
            checks.expect(reports is not None and len(reports) == 1, "%s: pending log:\n%s"
                          % (label, crash_e2e.read(pending)))
        # Whatever is queued is readable.
        marker = os.path.join(crash_e2e.dump_folder(install), crash_e2e.MARKER)
        if reported:
            checks.expect(os.path.isfile(marker) and crash_e2e.readable_dump(crash_e2e.read(marker)),
                          "%s: no readable dump is queued" % label)
        else:
            checks.expect(not os.path.exists(marker), "%s: a stuck report still queued its dump" % label)
    finally:
        if held is not None:
            os.close(held)
        install.remove()

checks.finish()
