"""Outside text on the server's own lines: a command-line value full of terminal escapes reaches
the console and the log escaped, never as escapes; under LANG=C the plain console does not hand
the mod a typed line shortened by the bytes the locale cannot take, it says so instead, and the
full-screen console reads the line whole as UTF-8 and says that it does; and the
admin socket file gets its mode 0660 under a umask that would take the group's bits away, set on
the file bind made (never through a link at its path)."""
import os
import shutil
import stat
import subprocess

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

install = kvr_e2e.Install()
try:
    hostile = "\x1b[2J\x1b]0;PWNED\x07\rforged line"
    run = install.run_piped("-n", "--logsize", hostile, stdin=b"quit\n")
    checks.expect(run.returncode == 0, "escaped value: exit code %d" % run.returncode)
    shown = b'not "\\x1b[2J\\x1b]0;PWNED\\x07\\x0dforged line"'
    output = run.stdout + run.stderr
    checks.expect(shown in output, "escaped value: the console shows %r" % output[-400:])
    checks.expect(b"\x1b" not in output and b"\x07" not in output, "escaped value: raw escapes on the console")
    with open(os.path.join(install.base, "logs", "server.log"), "rb") as f:
        log = f.read()
    checks.expect(shown in log and b"\x1b" not in log, "escaped value: the log holds %r" % log[-400:])
finally:
    install.remove()

install = kvr_e2e.Install()
try:
    env = dict(os.environ, LANG="C", LC_ALL="C")
    run = install.run_piped("-n", stdin="say grüße ☃ ok\nsay plain\nquit\n".encode(), env=env)
    checks.expect(run.returncode == 0, "LANG=C: exit code %d" % run.returncode)
    checks.expect(install.commands() == ["say plain"], "LANG=C: the mod received %r" % install.commands())
    checks.expect(b"The entered line was not run" in run.stdout + run.stderr,
                  "LANG=C: no error line: %r" % (run.stdout + run.stderr))
finally:
    install.remove()

if shutil.which("tmux") is None:
    print("SKIP part: tmux is not installed (the full-screen console under LANG=C)")
else:
    install = kvr_e2e.Install()
    try:
        with kvr_e2e.Tmux(" ".join(install.argv()), cwd=install.base, env={"LANG": "C", "LC_ALL": "C"}) as term:
            shown = term.wait_for(lambda screen: any("KVR:ORBA" in l for l in screen))
            # The line may wrap: the screen's text as one.
            checks.expect(shown and "not UTF-8: the full-screen console reads" in "".join(term.screen()),
                          "full screen, LANG=C: no line saying how it reads text")
            term.type("say grüße ☃ ok")
            term.send("Enter")
            checks.expect(kvr_e2e.wait_until(lambda: install.commands() == ["say grüße ☃ ok"]),
                          "full screen, LANG=C: the mod received %r" % install.commands())
            term.type("quit")
            term.send("Enter")
            if not kvr_e2e.wait_until(lambda: "Shutdown" in install.record_lines()):
                term.dump()
                checks.expect(False, "full screen, LANG=C: no Shutdown after quit")
    finally:
        install.remove()

install = kvr_e2e.Install()
try:
    sock = os.path.join(install.base, "admin.sock")
    proc = subprocess.Popen(install.argv("-n", "--adminsocket", sock), cwd=install.base, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=lambda: os.umask(0o077))
    checks.expect(kvr_e2e.wait_until(lambda: os.path.exists(sock)), "socket: not made")
    mode = stat.S_IMODE(os.lstat(sock).st_mode) if os.path.exists(sock) else None
    checks.expect(mode == 0o660, "socket: mode %s under umask 077" % (oct(mode) if mode is not None else None))
    proc.communicate(b"quit\n", timeout=20)
    checks.expect(proc.returncode == 0, "socket: exit code %d" % proc.returncode)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    install.remove()

checks.finish()
