"""A crash under the full-screen console, in a real terminal (tmux): the report is written
and the terminal is usable afterwards, in the same modes as before the server started."""
import os
import shlex
import time

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(need_tmux=True)
checks = kvr_e2e.Checks()

for kind, status in (("segv", 139), ("heap", 134)):
    print("case: full-screen console, crash " + kind)
    install = crash_e2e.new_install()
    before = os.path.join(install.base, "stty-before.txt")
    after = os.path.join(install.base, "stty-after.txt")
    # The shell records the terminal's modes before and after the server, and the server's
    # exit status; it only gets to the second stty once the crashed server is gone, and then
    # stays for typing.
    command = "export LANG=C.UTF-8; stty -a > %s; %s; echo \"status=$?\"; stty -a > %s; echo DONE; exec sh" % (
        shlex.quote(before), " ".join(shlex.quote(a) for a in install.argv()), shlex.quote(after))
    try:
        with kvr_e2e.Tmux("sh -c " + shlex.quote(command), cwd=install.base) as term:
            running = kvr_e2e.wait_until(lambda: "tick 3" in install.record_lines(), timeout=15)
            if not checks.expect(running, "%s: the server did not start" % kind):
                term.dump()
                continue
            term.type("crash " + kind)
            term.send("Enter")
            crashed_at = time.monotonic()
            done = term.wait_for(lambda screen: any(l.strip() == "DONE" for l in screen), timeout=15)
            if not checks.expect(done, "%s: the shell did not get its terminal back" % kind):
                term.dump()
                continue
            print("crash to shell prompt, %s: %.3f s" % (kind, time.monotonic() - crashed_at))
            screen = term.screen()
            checks.expect(any(l.strip() == "status=%d" % status for l in screen),
                          "%s: exit status line missing, expected status=%d" % (kind, status))
            checks.expect(crash_e2e.read(before) == crash_e2e.read(after),
                          "%s: terminal modes differ after the crash:\n%s\n---\n%s"
                          % (kind, crash_e2e.read(before), crash_e2e.read(after)))
            # Typing reaches the shell again: a command echoes and runs.
            term.type("echo typed-$((6*7))")
            term.send("Enter")
            checks.expect(term.wait_for(lambda screen: any(l.strip() == "typed-42" for l in screen), timeout=10),
                          "%s: the terminal does not take input after the crash" % kind) or term.dump()
        dumps = [n for n in (crash_e2e.listing(install) or []) if crash_e2e.DUMP_NAME.match(n)]
        checks.expect(len(dumps) == 1, "%s: dumps %r" % (kind, dumps))
        pending = crash_e2e.read(os.path.join(crash_e2e.dump_folder(install), crash_e2e.PENDING_LOG))
        reports = crash_e2e.split_reports(pending)
        checks.expect(reports is not None and len(reports) == 1, "%s: pending log:\n%s" % (kind, pending))
    finally:
        install.remove()

checks.finish()
