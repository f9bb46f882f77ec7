"""The plain console ("-n") on a pseudo-terminal, where standard input, output and error share
one open file description: a burst of output while the reader pauses arrives whole, and after
the job is stopped and continued (Ctrl-Z, fg) the frames run on at their rate. A terminal
whose window nobody sized (0 x 0, as container runtimes and panels leave it) gets the plain
console: commands typed on it are answered in clean lines, and "quit" stops the server after
the mod's Shutdown."""
import fcntl
import os
import select
import shutil
import signal
import subprocess
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()
UTF8_ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="")
BURST = 3000


def start_on_pty(install, switches=("-n",), env=UTF8_ENV):
    """The server with the terminal's one open file description on descriptors 0, 1 and 2;
    the test keeps its own descriptor of it, as a shell does. The window stays 0 x 0."""
    master, slave = os.openpty()
    proc = subprocess.Popen(install.argv(*switches), cwd=install.base, stdin=slave, stdout=slave, stderr=slave,
                            env=env, start_new_session=True)
    return proc, master, slave


def read_available(master, seconds):
    """Everything the terminal shows within the given time."""
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data += os.read(master, 65536)
            except OSError:
                break
    return data


def stop(proc, master, slave):
    os.write(master, b"quit\n")
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(slave)
    os.close(master)


def tick_times(install):
    times = []
    for line in install.record_lines():
        if line.startswith("Tick "):
            for field in line.split():
                if field.startswith("t="):
                    times.append(int(field[2:]) / 1e6)
    return times


print("case: a burst while the reader pauses")
install = kvr_e2e.Install()
try:
    proc, master, slave = start_on_pty(install)
    checks.expect(kvr_e2e.wait_until(lambda: any(l.startswith("Tick") for l in install.record_lines()), 20),
                  "burst: the server did not start")
    os.write(master, b"burst %d\n" % BURST)
    time.sleep(2.0)  # the terminal's buffer fills; nobody reads
    shown = b""
    deadline = time.monotonic() + 30
    while b"burst line %d of %d" % (BURST - 1, BURST) not in shown and time.monotonic() < deadline:
        shown += read_available(master, 0.2)
    lines = [l for l in shown.replace(b"\r", b"").split(b"\n") if l.startswith(b"burst line ")]
    expected = [b"burst line %d of %d" % (i, BURST) for i in range(BURST)]
    checks.expect(lines == expected, "burst: %d of %d lines arrived, first gap at %r" % (
        len(lines), BURST, next((e for e, l in zip(expected, lines + [None] * BURST) if e != l), None)))
    checks.expect(proc.poll() is None, "burst: the server is gone")
    stop(proc, master, slave)
    checks.expect(proc.returncode == 0, "burst: exit code %r" % proc.returncode)
finally:
    install.remove()

print("case: stopped and continued")
install = kvr_e2e.Install()
try:
    proc, master, slave = start_on_pty(install)
    checks.expect(kvr_e2e.wait_until(lambda: len(tick_times(install)) >= 10, 20), "stop/continue: not running")
    proc.send_signal(signal.SIGTSTP)
    time.sleep(0.3)
    # What a shell does while its job is stopped: clear O_NONBLOCK on the terminal's shared
    # open file description (the server must not depend on it either way).
    fcntl.fcntl(slave, fcntl.F_SETFL, fcntl.fcntl(slave, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    continued = time.monotonic()
    proc.send_signal(signal.SIGCONT)
    time.sleep(2.0)
    read_available(master, 0.1)
    # Frames from one to two seconds after continuing: back at the default pacing (20 to 40 ms
    # a frame, so 25 or more a second); a read that blocks would give none.
    window = [t for t in tick_times(install) if continued + 1.0 <= t < continued + 2.0]
    checks.expect(len(window) >= 15, "stop/continue: %d frames in the second after the first" % len(window))
    stop(proc, master, slave)
    checks.expect(proc.returncode == 0, "stop/continue: exit code %r" % proc.returncode)
finally:
    install.remove()

print("case: a 0 x 0 window")
# The way panels and container runtimes start a server: a terminal whose window nobody sized,
# TERM=xterm, commands typed on it. The modules are the ones an operator runs out of the box.
install = kvr_e2e.Install(net=None, xml=None, mod=None)
try:
    dist = os.path.join(os.environ["KVR_DIST_DIR"], "arm64")
    for name in ("net.so", "xmll.so", "dozidudize.so"):
        shutil.copy2(os.path.join(dist, name), os.path.join(install.base, "arm64", name))
    master, slave = os.openpty()
    proc = subprocess.Popen([install.launcher], cwd=install.base, stdin=slave, stdout=slave, stderr=slave,
                            env=dict(UTF8_ENV, TERM="xterm"), start_new_session=True)
    shown = b""
    deadline = time.monotonic() + 20
    while b"Type 'help' for the commands.\r\n" not in shown and time.monotonic() < deadline:
        shown += read_available(master, 0.2)
    os.write(master, b"status\nquit\n")
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shown += read_available(master, 0.3)
    os.close(slave)
    os.close(master)
    text = shown.decode("utf-8", "replace")
    checks.expect(proc.returncode == 0, "0 x 0: exit code %r in %r" % (proc.returncode, text))
    checks.expect(text.startswith("The terminal (TERM=xterm) cannot show the full-screen console; using the plain "
                                  "console.\r\nKVR:ORBA Server for KVR:DX\r\n"), "0 x 0: no fallback line before "
                  "the banner in %r" % text[:300])
    # Every console line a line: nothing but text between line ends, and the last one ended.
    checks.expect("\x1b" not in text and text.endswith("\r\n") and "\r" not in text.replace("\r\n", ""),
                  "0 x 0: not clean lines: %r" % text)
    lines = text.split("\r\n")
    checks.expect(any(l.startswith("dozidudize: up on port 22500 for 32 players (mod folder ") for l in lines),
                  "0 x 0: no start line in %r" % lines)
    # The terminal echoes what was typed; the answers follow it.
    answered = [l for l in lines if l.startswith("Players 0/32, port 22500, up 0:00:")]
    checks.expect(len(answered) == 1 and lines.index("status") < lines.index(answered[0]),
                  "0 x 0: status not answered in %r" % lines)
    checks.expect(lines[-2].startswith("dozidudize: shut down after ") and lines.index("quit") < len(lines) - 2,
                  "0 x 0: the mod's Shutdown did not finish after quit: %r" % lines[-4:])
finally:
    install.remove()

checks.finish()
