"""Links and FIFOs planted by an unprivileged user who owns the base directory, against a server
running as root: the pid file refuses a link at the file or at its folder (exit code 4, a
message naming the path, the link's target untouched), the server log refuses a link at the
file, at its folder and after an outside rename plus SIGUSR1 (one message, the log off, the
server runs on), a FIFO at the log path cannot block the start or the frame loop, and the
operator's own absolute paths (a pid file through a linked folder, the log on /dev/stdout) still
work, /dev/stdout never renamed by the rotation (checked in a private mount namespace)."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
if os.geteuid() != 0:
    kvr_e2e.skip("needs root: the server must run as root and the attacker as another user")
if shutil.which("setpriv") is None:
    kvr_e2e.skip("setpriv is not installed")
checks = kvr_e2e.Checks()

ATTACKER = 64123  # a bare uid and gid, no account needed
PRECIOUS = b"root's own data\n"


def as_attacker(script, cwd):
    """Runs a shell script as the unprivileged owner of the base directory."""
    result = subprocess.run(["setpriv", "--reuid=%d" % ATTACKER, "--regid=%d" % ATTACKER, "--clear-groups",
                             "sh", "-ec", script], cwd=cwd, capture_output=True, timeout=10)
    if result.returncode != 0:
        raise RuntimeError("attacker script failed: %r" % result.stderr)


class Victim:
    """A root-only folder with a root-only file: where the links point."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kvr-victim-")
        os.chmod(self.dir, 0o700)
        self.file = os.path.join(self.dir, "secret")
        with open(self.file, "wb") as f:
            f.write(PRECIOUS)
        os.chmod(self.file, 0o600)

    def untouched(self):
        with open(self.file, "rb") as f:
            return os.listdir(self.dir) == ["secret"] and f.read() == PRECIOUS

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def attacker_install():
    install = kvr_e2e.Install()
    os.chown(install.base, ATTACKER, ATTACKER)
    os.chmod(install.base, 0o755)
    return install


# --- The pid file: planted links and a FIFO are refused before anything else happens ---------
PID_CASES = [
    # (what, the attacker's script with {victim_file} and {victim_dir}, the text the message has)
    ("a link at the file", "mkdir run; ln -s {victim_file} run/server.pid", "symbolic link"),
    ("a link at its folder", "ln -s {victim_dir} run", "symbolic link"),
    ("a FIFO at the file", "mkdir run; mkfifo run/server.pid", "not a regular file"),
]
for what, script, reason in PID_CASES:
    install, victim = attacker_install(), Victim()
    try:
        as_attacker(script.format(victim_file=victim.file, victim_dir=victim.dir), install.base)
        pid_path = os.path.join(install.base, "run", "server.pid")
        run = install.run_piped("-n", "-D", install.base, "--pidfile", "run/server.pid", stdin=b"quit\n",
                                timeout=20)
        out = run.stdout + run.stderr
        checks.expect(run.returncode == 4, "pid file, %s: exit code %d" % (what, run.returncode))
        checks.expect(pid_path.encode() in out and reason.encode() in out,
                      "pid file, %s: no message naming %s and %r: %r" % (what, pid_path, reason, out[-400:]))
        checks.expect(victim.untouched(), "pid file, %s: the link's target was written: %r"
                      % (what, os.listdir(victim.dir)))
        checks.expect(not any(l.startswith("Initialize") for l in install.record_lines()),
                      "pid file, %s: the mod was started" % what)
    finally:
        install.remove()
        victim.remove()

# The operator's own absolute path through a folder link outside the base still works.
install, run_dir = kvr_e2e.Install(), tempfile.mkdtemp(prefix="kvr-run-")
try:
    os.symlink(run_dir, os.path.join(tempfile.gettempdir(), os.path.basename(run_dir) + "-link"))
    linked = os.path.join(tempfile.gettempdir(), os.path.basename(run_dir) + "-link", "x.pid")
    proc = subprocess.Popen(install.argv("-n", "--pidfile", linked), cwd=install.base, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    checks.expect(kvr_e2e.wait_until(lambda: os.path.exists(os.path.join(run_dir, "x.pid")) and
                                     open(os.path.join(run_dir, "x.pid")).read() == "%d\n" % proc.pid),
                  "operator's pid file through a linked folder: not written")
    proc.communicate(b"quit\n", timeout=20)
    checks.expect(proc.returncode == 0, "operator's pid file: exit code %d" % proc.returncode)
    checks.expect(not os.path.exists(os.path.join(run_dir, "x.pid")), "operator's pid file: left behind")
finally:
    os.unlink(os.path.join(tempfile.gettempdir(), os.path.basename(run_dir) + "-link"))
    shutil.rmtree(run_dir, ignore_errors=True)
    install.remove()

# --- The server log: refused at start; the server runs on without it -------------------------
LOG_CASES = [
    ("a link at the file", "mkdir logs; ln -s {victim_file} logs/server.log", "symbolic link"),
    ("a link at its folder", "ln -s {victim_dir} logs", "symbolic link"),
    ("a FIFO at the file", "mkdir logs; mkfifo logs/server.log", "not a regular file"),
]
for what, script, reason in LOG_CASES:
    install, victim = attacker_install(), Victim()
    try:
        as_attacker(script.format(victim_file=victim.file, victim_dir=victim.dir), install.base)
        log_path = os.path.join(install.base, "logs", "server.log")
        # --logsize 0.001: a rotation after some 1 KiB, which must not rename through the link.
        try:
            run = install.run_piped("-n", "-D", install.base, "--logsize", "0.001", stdin=b"burst 200\nquit\n",
                                    timeout=20)
        except subprocess.TimeoutExpired as e:  # killed: it hung
            run = subprocess.CompletedProcess(e.cmd, None, e.stdout or b"", e.stderr or b"")
        checks.expect(run.returncode == 0, "log, %s: exit code %r, stderr %r" % (what, run.returncode, run.stderr))
        message = ("The server log %s is refused" % log_path).encode()
        checks.expect(run.stderr.count(message) == 1 and reason.encode() in run.stderr,
                      "log, %s: not one message with %r: %r" % (what, reason, run.stderr))
        checks.expect(b"burst line 199 of 200" in run.stdout, "log, %s: the server did not run on" % what)
        checks.expect(victim.untouched(), "log, %s: the link's target was written: %r"
                      % (what, os.listdir(victim.dir)))
    finally:
        install.remove()
        victim.remove()

# --- The server log: renamed, replaced by a link or a FIFO, then SIGUSR1 ----------------------
for what, plant in (("a link", "ln -s {victim_file} logs/server.log"), ("a FIFO", "mkfifo logs/server.log")):
    install, victim = attacker_install(), Victim()
    try:
        as_attacker("mkdir logs", install.base)
        proc = subprocess.Popen(install.argv("-n", "-D", install.base), cwd=install.base, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        log_path = os.path.join(install.base, "logs", "server.log")
        checks.expect(kvr_e2e.wait_until(lambda: any(l.startswith("Tick") for l in install.record_lines())),
                      "reopen, %s: no frames" % what)
        as_attacker("mv logs/server.log logs/server.log.old; " + plant.format(victim_file=victim.file),
                    install.base)
        proc.send_signal(signal.SIGUSR1)
        proc.stdin.write(b"print after the reopen\n")
        proc.stdin.flush()
        ticks = len(install.record_lines())
        # A frozen frame loop records no more Ticks.
        checks.expect(kvr_e2e.wait_until(lambda: len(install.record_lines()) > ticks + 20),
                      "reopen, %s: the frame loop stopped" % what)
        try:
            out, err = proc.communicate(b"quit\n", timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        checks.expect(proc.returncode == 0, "reopen, %s: exit code %d" % (what, proc.returncode))
        checks.expect(err.count(("The server log %s is refused" % log_path).encode()) == 1,
                      "reopen, %s: not one message: %r" % (what, err))
        checks.expect(b"after the reopen" in out, "reopen, %s: the console lost the line" % what)
        checks.expect(victim.untouched(), "reopen, %s: the link's target was written" % what)
    finally:
        install.remove()
        victim.remove()

# --- The log on /dev/stdout with rotation, in a private mount namespace -----------------------
if shutil.which("unshare") is None:
    print("SKIP part: unshare is not installed (the /dev/stdout case)")
else:
    install = kvr_e2e.Install()
    try:
        # A /dev of its own: whatever the server does to /dev/stdout stays in the namespace, and
        # the listing afterwards shows it.
        script = ("mount -t tmpfs kvr-dev /dev && mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5"
                  " && mknod -m 666 /dev/urandom c 1 9 && ln -s /proc/self/fd /dev/fd"
                  " && ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr"
                  ' && "$@"; code=$?; ls -la /dev >&2; ls /dev >&2; exit $code')
        argv = install.argv("-n", "--logfile", "/dev/stdout", "--logsize", "0.01")
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", *argv],
                             cwd=install.base, input=b"burst 2000\nquit\n", capture_output=True, timeout=60)
        checks.expect(run.returncode == 0, "/dev/stdout: exit code %d, stderr %r" % (run.returncode,
                                                                                   run.stderr[-500:]))
        stamped = [l for l in run.stdout.splitlines() if kvr_e2e.LOG_STAMP.match(l) and b"burst line" in l]
        checks.expect(len(stamped) == 2000, "/dev/stdout: %d of 2000 log lines reached the pipe" % len(stamped))
        names = run.stderr.decode(errors="replace").split()
        checks.expect(not any(n.startswith("stdout.") for n in names), "/dev/stdout: renamed: %r" % names)
        checks.expect("stdout -> /proc/self/fd/1" in run.stderr.decode(errors="replace"),
                      "/dev/stdout: no longer the link: %r" % run.stderr[-600:])
        print("/dev/stdout: %d of 2000 log lines on the pipe, /dev has %r"
              % (len(stamped), sorted(n for n in names if n.startswith("stdout"))))
    finally:
        install.remove()

checks.finish()
