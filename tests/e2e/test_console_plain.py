"""The plain and silent consoles as an operator meets them through pipes: commands on
standard input, output on standard output, invalid bytes, the fallback from an unusable
terminal, and daemon mode."""
import os
import select
import subprocess
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()
BANNER = b"KVR:ORBA Server for KVR:DX"
UTF8_ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="")

cases = [
    # (what, switches, stdin, mod options, install kwargs, env, expected exit code,
    #  expected commands, bytes that must appear on stdout, bytes that must not)
    ("plain console by switch", ["-n"], b"say hi\nquit\n", [], {}, UTF8_ENV, 0,
     ["say hi"], [BANNER], [b"\x1b["]),
    ("plain console because stdout is a pipe", [], b"say hi\nQuit\n", [], {}, UTF8_ENV, 0,
     ["say hi"], [BANNER], [b"\x1b["]),
    ("invalid UTF-8 does not stop later keys", ["-n"], b"a\xff\xfeb\n\xc3(caf\xc3\xa9\nquit\n", [], {}, UTF8_ENV, 0,
     ["ab", "(caf\u00e9"], [BANNER], []),
    ("control characters and escape sequences", ["-n"], b"x\x01\x1b[Ay\x07\nquit\n", [], {}, UTF8_ENV, 0,
     ["x[Ay"], [], []),
    ("a long paste keeps 254 characters", ["-n"], b"p" * 600 + b"\nquit\n", [], {}, UTF8_ENV, 0,
     ["p" * 254], [], []),
    ("silent with plain input: no banner, no mod print", ["-s", "-n"], b"say hi\nexit\n",
     ["--print", "printed-by-mod"], {}, UTF8_ENV, 0, ["say hi"], [], [BANNER, b"printed-by-mod"]),
    ("plain mode shows the mod's print", ["-n"], b"quit\n", ["--print", "printed-by-mod"], {}, UTF8_ENV, 0,
     [], [BANNER, b"printed-by-mod"], []),
    ("silent start-up error still printed", ["-s"], b"", [], {"net": None}, UTF8_ENV, 1,
     [], [b"Press Q to shut down the server!"], [BANNER]),
    ("unusable terminal falls back to the plain console", ["-f"], b"say x\nquit\n", [], {},
     dict(UTF8_ENV, TERM="kvr-no-such-terminal"), 0, ["say x"],
     [b"cannot show the full-screen console; using the plain console", BANNER], [b"\x1b["]),
]

for (what, switches, stdin, mod_options, install_kwargs, env, code, commands, present, absent) in cases:
    print("case: " + what)
    install = kvr_e2e.Install(**install_kwargs)
    try:
        result = install.run_piped(*switches, stdin=stdin, mod_options=mod_options, env=env, timeout=60)
        checks.expect(result.returncode == code, "%s: exit code %d, expected %d (stderr %r)"
                      % (what, result.returncode, code, result.stderr[-300:]))
        checks.expect(install.commands() == commands, "%s: commands %r, expected %r"
                      % (what, install.commands()[:5], commands[:5]))
        for text in present:
            checks.expect(text in result.stdout, "%s: %r missing from stdout %r" % (what, text, result.stdout[:300]))
        for text in absent:
            checks.expect(text not in result.stdout, "%s: %r on stdout %r" % (what, text, result.stdout[:300]))
    finally:
        install.remove()

# Daemon mode: the launcher's process ends at once with 0 and prints nothing; the server goes
# on in the child (here until the mod finishes) with its output on the null device.
print("case: daemon mode")
install = kvr_e2e.Install()
try:
    started = time.monotonic()
    result = install.run_piped("-d", "-x", mod_options=["--finish-after", "25"], env=UTF8_ENV, timeout=30)
    checks.expect(result.returncode == 0, "daemon: parent exit code %d" % result.returncode)
    checks.expect(result.stdout == b"" and result.stderr == b"",
                  "daemon: parent printed %r %r" % (result.stdout[:200], result.stderr[:200]))
    checks.expect(time.monotonic() - started < 5, "daemon: parent took too long")
    finished = kvr_e2e.wait_until(lambda: "Shutdown" in install.record_lines(), timeout=20)
    checks.expect(finished, "daemon: the child server did not run to its end")
finally:
    install.remove()

# "-u": what the server prints reaches a pipe while it runs. Without it, standard output to a
# pipe is fully buffered and the banner stays in the buffer until the server stops; that case is
# the control, so the check cannot pass for another reason.
def banner_while_running(switches):
    install = kvr_e2e.Install()
    proc = subprocess.Popen(install.argv(*switches), cwd=install.base, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=UTF8_ENV)
    try:
        # The mod has started once it records its first frame; by then the banner is printed.
        kvr_e2e.wait_until(lambda: any(l.startswith("Tick") or l.startswith("Initialize ->")
                                       for l in install.record_lines()), timeout=20)
        fd = proc.stdout.fileno()
        os.set_blocking(fd, False)
        seen = b""
        deadline = time.monotonic() + 2.0
        while BANNER not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                seen += os.read(fd, 65536)
        running = proc.poll() is None
        os.set_blocking(fd, True)
        rest, _ = proc.communicate(b"quit\n", timeout=30)
        return BANNER in seen, running, BANNER in seen + rest
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        install.remove()


for (what, switches, expect_early) in (("-u: output while running", ["-n", "-u"], True),
                                       ("without -u: output only at the end", ["-n"], False)):
    print("case: " + what)
    early, running, at_all = banner_while_running(switches)
    checks.expect(running, "%s: the server was not running while its output was read" % what)
    checks.expect(early == expect_early, "%s: banner seen while running: %s" % (what, early))
    checks.expect(at_all, "%s: banner never arrived" % what)

checks.finish()
