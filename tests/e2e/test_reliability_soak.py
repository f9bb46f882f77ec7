"""Restart soak: an operator who types "reset" 200 times into the plain console must end up
with the same process as after the first restart: the same open descriptors, the same mapped
libraries, (nearly) the same resident memory, and a mod that was started and stopped once per
run. A leak of a library handle, a descriptor or a per-run allocation shows up here long
before an operator's box runs out of them."""
import collections
import os
import subprocess
import tempfile

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

RESTARTS = 200
RSS_GROWTH_LIMIT_KIB = 1024
# One frame pause of 1 ms (sleep 1, maximum 1, pending work ends the poll at once), so that
# a typed line takes milliseconds instead of a quarter of a second.
FAST_FRAMES = ["--sleep", "1", "--max-sleep", "1", "--pending-work"]


class RecordTail:
    """Reads the mod's record incrementally; counts lifecycle calls in order."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.lifecycle = []      # "Initialize" / "Shutdown" in the order the mod saw them
        self.ticks_since_init = 0

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        for line in lines:
            if line.startswith(b"Initialize argc="):
                self.lifecycle.append("Initialize")
                self.ticks_since_init = 0
            elif line == b"Shutdown":
                self.lifecycle.append("Shutdown")
            elif line.startswith(b"Tick "):
                self.ticks_since_init += 1

    def initializes(self):
        return self.lifecycle.count("Initialize")

    def running_run(self, number):
        """True once run `number` (1-based) has initialised the mod and run a few frames."""
        self.poll()
        return self.initializes() >= number and self.ticks_since_init >= 3


def snapshot(pid, record_path):
    """Open descriptors (number -> target), mapped files (path -> mapping count), RSS in KiB.
    The mod opens its record file for every line it writes; that descriptor belongs to the
    test's instrument, not to the server, so it is left out."""
    fds = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except FileNotFoundError:
            continue
        if target != record_path:
            fds[int(name)] = target
    maps = collections.Counter()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/"):
                maps[fields[5].strip()] += 1
    rss = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, maps, rss


install = kvr_e2e.Install()
out = tempfile.TemporaryFile()
err = tempfile.TemporaryFile()
env = dict(os.environ, LANG="C.UTF-8", LC_ALL="")
server = subprocess.Popen(install.argv("-n", mod_options=FAST_FRAMES), cwd=install.base, env=env,
                          stdin=subprocess.PIPE, stdout=out, stderr=err)
tail = RecordTail(install.record)
try:
    checks.expect(kvr_e2e.wait_until(lambda: tail.running_run(1), timeout=30), "the first run did not start")
    after_first = None
    for restart in range(1, RESTARTS + 1):
        server.stdin.write(b"reset\n")
        server.stdin.flush()
        if not kvr_e2e.wait_until(lambda: tail.running_run(restart + 1), timeout=30, interval=0.002):
            checks.expect(False, "restart %d did not come up (record: %r)" % (restart, tail.lifecycle[-4:]))
            break
        if restart == 1:
            after_first = snapshot(server.pid, install.record)
    after_last = snapshot(server.pid, install.record)

    server.stdin.write(b"quit\n")
    server.stdin.close()
    code = server.wait(timeout=60)
    tail.poll()

    if after_first:
        (fds1, maps1, rss1), (fds2, maps2, rss2) = after_first, after_last
        print("after the first restart: %d descriptors %s, %d mapped files, RSS %d KiB"
              % (len(fds1), sorted(fds1.items()), len(maps1), rss1))
        print("after restart %d: %d descriptors %s, %d mapped files, RSS %d KiB"
              % (RESTARTS, len(fds2), sorted(fds2.items()), len(maps2), rss2))
        # The same files open, whatever numbers they got: the log and its folder are opened
        # anew by each run, and may swap numbers once; a leak adds a descriptor.
        checks.expect(sorted(fds1.values()) == sorted(fds2.values()), "descriptors changed: %r -> %r" % (fds1, fds2))
        checks.expect(maps1 == maps2, "mapped files changed: gone %r, new %r"
                      % (sorted(maps1 - maps2), sorted(maps2 - maps1)))
        # A sanitizer's runtime keeps freed memory in quarantine and records a new allocation
        # stack for every reload of a library at a new address: its RSS grows by design, and
        # its own leak check at exit stands in for this figure there.
        sanitizer = sorted(p for p in maps2 if "/libasan" in p or "/libtsan" in p)
        if sanitizer:
            print("RSS growth %d KiB not checked under %s" % (rss2 - rss1, sanitizer))
        else:
            checks.expect(rss2 - rss1 < RSS_GROWTH_LIMIT_KIB, "RSS grew by %d KiB" % (rss2 - rss1))
    runs = RESTARTS + 1
    checks.expect(tail.lifecycle == ["Initialize", "Shutdown"] * runs,
                  "lifecycle: %d Initialize, %d Shutdown, expected %d alternating pairs"
                  % (tail.initializes(), tail.lifecycle.count("Shutdown"), runs))
    checks.expect(code == 0, "exit code %d" % code)
    err.seek(0)
    stderr = err.read()
    checks.expect(stderr == b"", "stderr: %r" % stderr[-500:])
finally:
    if server.poll() is None:
        server.kill()
        server.wait()
    install.remove()

checks.finish()
