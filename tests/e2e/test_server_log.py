"""The server log on disk: in the plain, full-screen and daemon consoles it holds exactly the
console's lines, each with a local time stamp, without colour codes, and the echo "> text" of
every entered line; it rotates at a small --logsize while a burst of 10,000 lines is printed
without losing one across the cuts; SIGUSR1 after an outside rename continues in a new file;
and a file that cannot be written (a file size limit, a full file system) leaves the server
running and reports the lost lines once writing works again."""
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

LOG = os.path.join("logs", "server.log")
BANNER = [b"KVR:ORBA Server for KVR:DX", b""]
# Both kinds of colour code, and a character whose UTF-8 form contains a code byte (the euro
# sign, E2 82 AC), which must survive.
COLOURED = b"\x82Players: \x83" b"5 #FF0000red \xe2\x82\xac"
CLEANED = b"Players: 5 red \xe2\x82\xac"
LOST = re.compile(rb"^(\d+) lines? could not be written to this log and (?:is|are) missing here$")


def log_path(install):
    return os.path.join(install.base, LOG)


def check_stamps(stamps, bad, what, started):
    checks.expect(bad == [], "%s: lines without a stamp: %r" % (what, bad[:5]))
    moments = [kvr_e2e.stamp_seconds(m) for m in stamps]
    checks.expect(all(started - 1 <= t <= time.time() + 1 for t, _ in moments),
                  "%s: stamps outside the run: %r" % (what, [m.group(0) for m in stamps[:3]]))
    checks.expect(all(a[0] <= b[0] for a, b in zip(moments, moments[1:])), "%s: stamps go backwards" % what)
    offset = time.localtime().tm_gmtoff
    checks.expect(all(o == offset for _, o in moments), "%s: UTC offset differs from %d" % (what, offset))


def echoes(texts):
    return [t for t in texts if t.startswith(b"> ")]


def without_echoes(texts):
    return [t for t in texts if not t.startswith(b"> ")]


# --- Plain console: the log is standard output, cleaned, plus the echoes --------------------
install = kvr_e2e.Install()
try:
    started = time.time()
    run = install.run_piped("-n", stdin=b"print hello world\nburst 3\nquit\n", mod_options=("--print", COLOURED))
    checks.expect(run.returncode == 0, "plain: exit code %d, stderr %r" % (run.returncode, run.stderr[-300:]))
    stamps, texts, bad = kvr_e2e.read_server_log(log_path(install))
    check_stamps(stamps, bad, "plain", started)
    # The log's own last line says why the run ended; the console does not show it.
    checks.expect(texts[-1:] == [b"Stopping: quit from the console."], "plain: last log line %r" % texts[-1:])
    texts = texts[:-1]
    console = run.stdout.split(b"\n")[:-1]
    checks.expect(COLOURED in console, "plain: the console lacks the coloured line: %r" % console)
    checks.expect(without_echoes(texts) == [CLEANED if l == COLOURED else l for l in console],
                  "plain: log %r, console %r" % (texts, console))
    checks.expect(echoes(texts) == [b"> print hello world", b"> burst 3", b"> quit"], "plain: echoes %r" % texts)
    checks.expect(b"> print hello world" in texts and texts.index(b"> print hello world") < texts.index(b"hello world"),
                  "plain: the echo does not come before the command's output: %r" % texts)
    with open(log_path(install), "rb") as f:
        raw = f.read()
    checks.expect(b"#FF0000" not in raw and b"\x82P" not in raw and b"\x835" not in raw,
                  "plain: colour codes left in the log")
finally:
    install.remove()

# --- Full-screen console: the log area of the screen, line for line --------------------------
if shutil.which("tmux"):
    install = kvr_e2e.Install()
    try:
        started = time.time()
        command = shlex.join(install.argv("--print", "printed at start")) + "; sleep 600"
        with kvr_e2e.Tmux(command, cwd=install.base, env={"LANG": "C.UTF-8"}) as term:
            term.wait_for(lambda s: any("printed at start" in l for l in s))
            for line in ("print alpha", "burst 3"):
                term.type(line)
                term.send("Enter")
            kvr_e2e.wait_until(lambda: install.commands() == ["print alpha", "burst 3"])
            term.wait_for(lambda s: any("burst line 2 of 3" in l for l in s))
            screen = term.screen()
            area = [l.rstrip().encode() for l in screen[1:term.height - 1]]
            while area and area[-1] == b"":
                area.pop()
            term.type("quit")
            term.send("Enter")
            stopping = b"Stopping: quit from the console."
            kvr_e2e.wait_until(lambda: stopping in kvr_e2e.read_server_log(log_path(install))[1])
            stamps, texts, bad = kvr_e2e.read_server_log(log_path(install))
            check_stamps(stamps, bad, "full-screen", started)
            checks.expect(texts[-2:] == [b"> quit", stopping], "full-screen: last log lines %r" % texts[-2:])
            shown = [t[2:] if t.startswith(b"> ") else t for t in texts if t not in (b"> quit", stopping)]
            if not checks.expect(shown == area, "full-screen: log %r, screen %r" % (texts, area)):
                term.dump()
            checks.expect(echoes(texts) == [b"> print alpha", b"> burst 3", b"> quit"],
                          "full-screen: echoes %r" % texts)
    finally:
        install.remove()
else:
    print("full-screen case not run: tmux is not installed")

# --- Daemon: nothing reaches a console, the log has what the plain console prints ------------
install = kvr_e2e.Install()
try:
    options = ("--print", "from the daemon", "--finish-after", "25")
    plain = install.run_piped("-n", mod_options=options)
    os.remove(log_path(install))
    started = time.time()
    pid_file = os.path.join(install.base, "run", "server.pid")
    start = subprocess.run(install.argv("-d", "--pidfile", "run/server.pid", mod_options=options), cwd=install.base,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    checks.expect(start.returncode == 0, "daemon: start exit code %d, stderr %r" % (start.returncode, start.stderr))
    gone = kvr_e2e.wait_until(lambda: not os.path.exists(pid_file), timeout=20)
    checks.expect(gone, "daemon: still running (pid file %s)" % pid_file)
    stamps, texts, bad = kvr_e2e.read_server_log(log_path(install))
    check_stamps(stamps, bad, "daemon", started)
    console = plain.stdout.split(b"\n")[:-1]
    checks.expect(texts == console + [b"Stopping: the mod has finished."] and texts[:2] == BANNER and
                  b"from the daemon" in texts, "daemon: log %r, plain console %r" % (texts, console))
finally:
    install.remove()

# --- Rotation at 0.1 MiB during a burst of 10,000 lines (some 550 kB) --------------------------
install = kvr_e2e.Install()
try:
    limit = 1024 * 1024 // 10
    run = install.run_piped("-n", "--logsize", "0.1", stdin=b"burst 10000\nquit\n", timeout=120)
    checks.expect(run.returncode == 0, "rotation: exit code %d" % run.returncode)
    files = [log_path(install) + ".%d" % i for i in range(5, 0, -1)] + [log_path(install)]
    present = [f for f in files if os.path.exists(f)]
    checks.expect(len(present) >= 3, "rotation: only %r" % [os.path.basename(f) for f in present])
    numbers = []
    for f in present:
        size = os.path.getsize(f)
        # Rotated once past the limit: by at most the lines of the frame that passed it.
        checks.expect(size <= limit + 64 * 1024 + 200, "rotation: %s has %d bytes" % (f, size))
        _, texts, bad = kvr_e2e.read_server_log(f)
        checks.expect(bad == [], "rotation: %s has lines without a stamp" % f)
        numbers += [int(m.group(1)) for m in (re.match(rb"^burst line (\d+) of 10000$", t) for t in texts) if m]
    checks.expect(numbers == list(range(10000)), "rotation: burst lines %d, first %r, missing %r"
                  % (len(numbers), numbers[:3], sorted(set(range(10000)) - set(numbers))[:10]))
finally:
    install.remove()


def start_plain(install, preexec_fn=None):
    return subprocess.Popen(install.argv("-n"), cwd=install.base, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, preexec_fn=preexec_fn)


def send(proc, install, command):
    """Types a command and waits until the mod has run it."""
    count = len(install.commands())
    proc.stdin.write(command + b"\n")
    proc.stdin.flush()
    return kvr_e2e.wait_until(lambda: len(install.commands()) > count, timeout=15)


def stop(proc, what):
    proc.stdin.write(b"quit\n")
    proc.stdin.close()
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
    checks.expect(code == 0, "%s: exit code %d, stderr %r" % (what, code, proc.stderr.read()[-300:]))


# --- SIGUSR1 after an outside rename ----------------------------------------------------------
install = kvr_e2e.Install()
try:
    proc = start_plain(install)
    send(proc, install, b"print one")
    kvr_e2e.wait_until(lambda: b"one" in kvr_e2e.read_server_log(log_path(install))[1])
    os.rename(log_path(install), log_path(install) + ".old")
    proc.send_signal(signal.SIGUSR1)
    send(proc, install, b"print two")
    kvr_e2e.wait_until(lambda: b"two" in kvr_e2e.read_server_log(log_path(install))[1])
    stop(proc, "SIGUSR1")
    old = kvr_e2e.read_server_log(log_path(install) + ".old")[1]
    new = kvr_e2e.read_server_log(log_path(install))[1]
    checks.expect(b"one" in old and b"two" not in old, "SIGUSR1: renamed file holds %r" % old)
    checks.expect(new[:2] == [b"> print two", b"two"], "SIGUSR1: new file holds %r" % new)
finally:
    install.remove()


def check_loss_reported(install, what, expected_lost):
    """The log holds whole lines only; the lines it misses are the ones the count names."""
    stamps, texts, bad = kvr_e2e.read_server_log(log_path(install))
    checks.expect(bad == [], "%s: cut or unstamped lines: %r" % (what, bad[:3]))
    notices = [(i, int(m.group(1))) for i, m in ((i, LOST.match(t)) for i, t in enumerate(texts)) if m]
    if not checks.expect(len(notices) == 1, "%s: lost-line notices %r in %r" % (what, notices, texts[-8:])):
        return
    at, lost = notices[0]
    missing = expected_lost - sum(1 for t in texts if t.startswith(b"burst line") or t.startswith(b"> burst"))
    checks.expect(lost == missing and lost > 0, "%s: the notice counts %d lines, %d are missing" % (what, lost, missing))
    checks.expect(texts[at + 1:] == [b"> print back", b"back", b"> quit", b"Stopping: quit from the console."],
                  "%s: after the notice %r" % (what, texts[at + 1:]))


# --- A file size limit: writes stop part-way, then work again ---------------------------------
install = kvr_e2e.Install()
try:
    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16384, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    proc = start_plain(install, preexec_fn=limit_file_size)
    send(proc, install, b"burst 400")
    time.sleep(0.3)
    checks.expect(proc.poll() is None, "file size limit: the server ended (%s)" % proc.returncode)
    hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
    resource.prlimit(proc.pid, resource.RLIMIT_FSIZE, (hard, hard))
    send(proc, install, b"print back")
    stop(proc, "file size limit")
    check_loss_reported(install, "file size limit", 401)
finally:
    install.remove()

# --- A tiny file system that is full (needs the right to mount) -------------------------------
install = kvr_e2e.Install()
mount_point = os.path.join(install.base, "logs")
os.makedirs(mount_point)
mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount_point],
                         capture_output=True).returncode == 0
try:
    if not mounted:
        print("full file system case not run: cannot mount a tmpfs here")
    else:
        proc = start_plain(install)
        send(proc, install, b"print started")
        filler = os.path.join(mount_point, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        send(proc, install, b"burst 200")
        time.sleep(0.3)
        checks.expect(proc.poll() is None, "full file system: the server ended (%s)" % proc.returncode)
        os.remove(filler)
        send(proc, install, b"print back")
        stop(proc, "full file system")
        check_loss_reported(install, "full file system", 201)
finally:
    if mounted:
        subprocess.run(["umount", "-l", mount_point], capture_output=True)
    install.remove()

checks.finish()
