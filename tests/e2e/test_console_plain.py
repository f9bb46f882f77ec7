"""The plain and silent consoles as an operator meets them through pipes: commands on
standard input, output on standard output and its buffering, invalid bytes, the fallback from
an unusable terminal, and daemon mode with its start-up outcome."""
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
    # A line that lost bytes is not run (the mod would get another command than was typed).
    ("invalid UTF-8 does not stop later keys", ["-n"], b"a\xff\xfeb\n\xc3(caf\xc3\xa9\nsay caf\xc3\xa9\nquit\n", [],
     {}, UTF8_ENV, 0, ["say caf\u00e9"], [BANNER, b"The entered line was not run"], []),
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

def detached_processes(install):
    """Processes still running from this installation (the detached server)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read().split(b"\0")[0] == install.launcher.encode():
                    found.append(int(pid))
        except OSError:
            pass
    return found


# Daemon mode: the starting process waits until the detached server has started the mod or
# failed, and ends with that outcome; the server's own output goes to the null device.
daemon_cases = [
    # (what, install kwargs, mod options, exit code, text on stderr, the server runs on)
    ("daemon starts", {}, ["--finish-after", "25"], 0, b"", True),
    ("daemon without network module", {"net": None}, [], 1,
     b"ERROR: Loading network library (net.so) failed!\nPress Q to shut down the server!\n", False),
    ("daemon with an incompatible network module", {"net": "net_incompatible"}, [], 2,
     b"Network module not compatible! (Expected 0xab, got 0xaa)\n", False),
    ("daemon whose mod refuses to start", {}, ["--init-fail"], 3, b"Press Q to shut down the server!\n", False),
]
for (what, install_kwargs, mod_options, code, err_text, runs_on) in daemon_cases:
    print("case: " + what)
    install = kvr_e2e.Install(**install_kwargs)
    try:
        started = time.monotonic()
        result = install.run_piped("-d", "-x", mod_options=mod_options, env=UTF8_ENV, timeout=30)
        took = time.monotonic() - started
        checks.expect(result.returncode == code, "%s: parent exit code %d, expected %d (stderr %r)"
                      % (what, result.returncode, code, result.stderr[-300:]))
        checks.expect(result.stdout == b"", "%s: parent printed %r" % (what, result.stdout[:200]))
        checks.expect(err_text in result.stderr and (err_text or result.stderr == b""),
                      "%s: parent's stderr %r, expected %r" % (what, result.stderr[-300:], err_text))
        checks.expect(took < 5, "%s: parent took %.1f s" % (what, took))
        if runs_on:
            # The mod had started when the parent ended; the server runs on to its end.
            checks.expect(any(l.startswith("Initialize -> 1") for l in install.record_lines()),
                          "%s: parent ended before the mod started" % what)
            finished = kvr_e2e.wait_until(lambda: "Shutdown" in install.record_lines(), timeout=20)
            checks.expect(finished, "%s: the detached server did not run to its end" % what)
        # Nothing stays behind waiting for a key that cannot come.
        gone = kvr_e2e.wait_until(lambda: not detached_processes(install), timeout=10)
        checks.expect(gone, "%s: a detached process is left: %r" % (what, detached_processes(install)))
    finally:
        install.remove()


# Standard output to a pipe is line-buffered: what the server prints reaches the reader while it
# runs, with "-u" (unbuffered) and without.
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


for (what, switches) in (("-u: output while running", ["-n", "-u"]),
                         ("without -u: output while running, line by line", ["-n"])):
    print("case: " + what)
    early, running, at_all = banner_while_running(switches)
    checks.expect(running, "%s: the server was not running while its output was read" % what)
    checks.expect(early, "%s: banner not seen while running" % what)
    checks.expect(at_all, "%s: banner never arrived" % what)

# A crash keeps what was printed before it.
print("case: output printed before a crash")
install = kvr_e2e.Install(mod="crash_mod")
try:
    result = install.run_piped("-x", mod_options=["--crash-on-tick", "3", "segv"], env=UTF8_ENV, timeout=60)
    checks.expect(result.returncode != 0, "crash: exit code %d" % result.returncode)
    checks.expect(BANNER in result.stdout, "crash: the banner was lost: %r" % result.stdout[:200])
finally:
    install.remove()

checks.finish()
