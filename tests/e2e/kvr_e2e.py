"""Shared pieces of the end-to-end tests: a temporary server installation built from the
staged launcher and core and the test modules, a tmux-driven terminal, and the skip rule.

A test exits 77 to report a skip (no tmux, or emulated runs where the server cannot start).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Upper time limits that stand for "promptly" are multiplied by this. A run on a much slower
# processor (a full-system emulator) sets KVR_E2E_TIME_SCALE; there such a limit can no longer
# tell a slow step from one that waited for a timeout, which the runs on real hardware still do.
TIME_SCALE = float(os.environ.get("KVR_E2E_TIME_SCALE") or 1)


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def skip_if_unsuitable(need_tmux=False):
    if os.environ.get("KVR_EMULATED") == "1":
        skip("the server's processes do not run under emulation")
    if need_tmux and shutil.which("tmux") is None:
        skip("tmux is not installed")


class Install:
    """A base directory with the launcher, arm64/core.so and the three modules, taken from
    the test fixtures (the scripted mod records its calls in `record`)."""

    def __init__(self, net="net_compatible", xml="xml_ok", mod="mod_scripted"):
        self.base = tempfile.mkdtemp(prefix="kvr-e2e-")
        dist = os.environ["KVR_DIST_DIR"]
        fixtures = os.environ["KVR_FIXTURE_DIR"]
        os.makedirs(os.path.join(self.base, "arm64"))
        os.makedirs(os.path.join(self.base, "mods", "dozidudize"))
        shutil.copy2(os.path.join(dist, "launcher"), self.base)
        shutil.copy2(os.path.join(dist, "arm64", "core.so"), os.path.join(self.base, "arm64"))
        for fixture, name in ((net, "net.so"), (xml, "xmll.so"), (mod, "dozidudize.so")):
            if fixture:
                shutil.copy2(os.path.join(fixtures, fixture + ".so"), os.path.join(self.base, "arm64", name))
        self.record = os.path.join(self.base, "record.txt")
        self.launcher = os.path.join(self.base, "launcher")

    def record_lines(self):
        try:
            with open(self.record, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def commands(self):
        """The commands the mod received, in order."""
        return [m.group(1) for m in (re.match(r"ExecuteCommand \[(.*)\]$", l) for l in self.record_lines()) if m]

    def argv(self, *switches, mod_options=()):
        return [self.launcher, *switches, "--record", self.record, "--quiet", *mod_options]

    def run_piped(self, *switches, stdin=b"", mod_options=(), timeout=30, env=None):
        """Runs the server with pipes on all three standard streams."""
        return subprocess.run(self.argv(*switches, mod_options=mod_options), input=stdin, cwd=self.base,
                              capture_output=True, timeout=timeout, env=env)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


def wait_until(predicate, timeout=10.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse_cells(line):
    """Splits one line of `capture-pane -e` output into cells: (char, fg, bg, bold), with
    None for the terminal's default colours."""
    cells = []
    fg = bg = None
    bold = False
    pos = 0
    for m in list(_SGR.finditer(line)) + [None]:
        end = m.start() if m else len(line)
        for ch in line[pos:end]:
            cells.append((ch, fg, bg, bold))
        if not m:
            break
        pos = m.end()
        params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0:
                fg = bg = None
                bold = False
            elif p == 1:
                bold = True
            elif p == 22:
                bold = False
            elif 30 <= p <= 37:
                fg = p - 30
            elif p == 39:
                fg = None
            elif 40 <= p <= 47:
                bg = p - 40
            elif p == 49:
                bg = None
            elif 90 <= p <= 97:
                fg = p - 90
            elif 100 <= p <= 107:
                bg = p - 100
            elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                if p == 38:
                    fg = params[i + 2]
                else:
                    bg = params[i + 2]
                i += 2
            i += 1
    return cells


class Tmux:
    """A detached tmux server of our own (its own socket) running one command in an 80x24
    window. Use as a context manager; on failure, `dump` prints the whole screen."""

    def __init__(self, command, width=80, height=24, cwd=None, env=None):
        self.socket = "kvr-e2e-%d-%d" % (os.getpid(), int(time.monotonic() * 1000))
        self.command = command
        self.width, self.height = width, height
        self.cwd = cwd
        self.env = env or {}

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-u", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=check)

    def __enter__(self):
        env_prefix = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in self.env.items())
        shell = ("cd %s && " % shlex.quote(self.cwd) if self.cwd else "") + \
                ("env %s " % env_prefix if env_prefix else "") + self.command
        self.tmux("new-session", "-d", "-s", "t", "-x", str(self.width), "-y", str(self.height), "sh", "-c", shell)
        self.tmux("set-option", "-g", "remain-on-exit", "on", check=False)
        self.tmux("set-window-option", "-g", "window-size", "manual", check=False)
        return self

    def __exit__(self, *exc):
        self.tmux("kill-server", check=False)
        return False

    def send(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t").stdout.split("\n")[: self.height]

    def colour_screen(self):
        return self.tmux("capture-pane", "-p", "-e", "-N", "-t", "t").stdout.split("\n")[: self.height]

    def cursor(self):
        out = self.tmux("display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y}").stdout.split()
        return int(out[0]), int(out[1])

    def resize(self, width, height):
        self.width, self.height = width, height
        self.tmux("resize-window", "-t", "t", "-x", str(width), "-y", str(height))

    def wait_for(self, predicate, timeout=10.0):
        """Polls the screen (a list of lines) until predicate(screen) holds; returns it."""
        return wait_until(lambda: predicate(self.screen()), timeout)

    def dump(self):
        print("---- screen ----")
        for i, line in enumerate(self.screen()):
            print("%2d|%s" % (i, line))
        print("----------------")


class Checks:
    """Collects failed expectations so one run reports all of them; exit code 1 on any."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAIL: " + message)
        return condition

    def finish(self):
        if self.failures:
            print("%d expectation(s) failed" % len(self.failures))
            sys.exit(1)
        print("all expectations met")
        sys.exit(0)


LOG_STAMP = re.compile(rb"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})([+-])(\d\d):(\d\d) ")


def read_server_log(path):
    """A server log as (stamps, texts, bad): the stamp and the text of each line (bytes), and
    the lines that do not start with a well-formed stamp."""
    stamps, texts, bad = [], [], []
    try:
        with open(path, "rb") as f:
            content = f.read()
    except FileNotFoundError:
        return stamps, texts, bad
    for line in content.splitlines():
        m = LOG_STAMP.match(line)
        if not m:
            bad.append(line)
            continue
        stamps.append(m)
        texts.append(line[m.end():])
    return stamps, texts, bad


def stamp_seconds(m):
    """The moment a log stamp names, as a time.time() value, and its UTC offset in seconds."""
    import calendar
    year, month, day, hour, minute, second, millis = (int(g) for g in m.groups()[:7])
    offset = (int(m.group(9)) * 60 + int(m.group(10))) * 60 * (1 if m.group(8) == b"+" else -1)
    local = calendar.timegm((year, month, day, hour, minute, second))
    return local - offset + millis / 1000.0, offset
