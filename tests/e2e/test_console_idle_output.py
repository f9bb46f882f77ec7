"""What the full-screen console costs the terminal: an idle server with an unchanged status
text writes (nearly) nothing per frame, a typed character costs one short update."""
import fcntl
import os
import select
import struct
import subprocess
import termios
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

IDLE_SECONDS = 10
IDLE_LIMIT = 1024


def drain(fd, seconds):
    """Reads everything the server writes during the given time; returns the byte count."""
    total = 0
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return total
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                total += len(os.read(fd, 65536))
            except OSError:
                return total


def start_in_pty(install, mod_options):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    server = subprocess.Popen(install.argv(mod_options=mod_options), cwd=install.base, env=env,
                              stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    return server, master


def stop(server, master, checks_quit=True):
    try:
        os.write(master, b"\x15quit\r")   # ^U is not an editing key; the line is "quit"
        drain(master, 1)
        if checks_quit:
            checks.expect(server.wait(timeout=15) == 0, "the server did not stop on quit")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        os.close(master)


print("case: unchanged status text")
install = kvr_e2e.Install()
server, master = start_in_pty(install, ["--status", "Players: 5"])
try:
    startup = drain(master, 2)
    checks.expect(startup > 0, "the console drew nothing at start-up")
    idle = drain(master, IDLE_SECONDS)
    print("bytes written in %d idle seconds: %d" % (IDLE_SECONDS, idle))
    checks.expect(idle < IDLE_LIMIT, "idle server wrote %d bytes in %d s" % (idle, IDLE_SECONDS))

    os.write(master, b"x")
    typed = drain(master, 1)
    print("bytes written for one typed character: %d" % typed)
    checks.expect(0 < typed < 200, "one typed character cost %d bytes" % typed)
    os.write(master, b"\x7f")
    drain(master, 0.5)
finally:
    stop(server, master)
    install.remove()

# A status text that changes about once a second: each change is one short update of the
# changed cells, not a redraw of the line or the screen.
print("case: status text changing once a second")
install = kvr_e2e.Install(mod="mod_console_exit")
server, master = start_in_pty(install, ["--tick-status"])
try:
    drain(master, 2)
    changing = drain(master, IDLE_SECONDS)
    print("bytes written in %d seconds with a changing status: %d" % (IDLE_SECONDS, changing))
    checks.expect(0 < changing < IDLE_LIMIT, "a changing status cost %d bytes in %d s" % (changing, IDLE_SECONDS))
finally:
    stop(server, master)
    install.remove()

checks.finish()
