"""Shared pieces of the crash end-to-end tests: a server installation with the crashing test
mod, a run that crashes on command, the files in the dump folder, the report's format and
what minidump_stackwalk reads from a dump."""
import os
import re
import resource
import subprocess
import time

import kvr_e2e

DUMP_FOLDER = os.path.join("mods", "dozidudize", "dumps")
PENDING_LOG = "server_pending_upload.log"
MARKER = "server_pending_upload_filename"
DUMP_NAME = re.compile(r"^server_1\.5\.9_(\d{8})_(\d{4})(?:_\d+)?\.dmp$")
LOG_NAME = re.compile(r"^server_custom_(\d{8})_(\d{4})\.log$")
REPORT = re.compile(
    r"KVR:DX Server v1\.5\.9-r21236-custom crash report\.\n"
    r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)\n"
    r"Caught (\d+) addresses \.\.\.\n\n"
    r"Backtrace:\n"
    r"((?:#\d+ - [^\n]+\n)*)"
    r"-{80}\n")


def sanitizer():
    """The sanitizer the build under test uses ("asan", "tsan"), or None."""
    cache = os.path.join(os.environ.get("KVR_BUILD_DIR", ""), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8", errors="replace") as f:
            found = re.search(r"^KVR_SANITIZER:\w+=(\w+)", f.read(), re.M)
    except OSError:
        found = None
    return found.group(1) if found else None


def skip_if_unsuitable(need_tmux=False, under_asan=False):
    """Skips where the crash path cannot be seen working. Under AddressSanitizer a test that
    asks for it runs with the sanitizer's own handlers of the crash signals switched off, so
    that the server's crash handler gets the crashes; heap corruption is then still the
    sanitizer's to report."""
    kvr_e2e.skip_if_unsuitable(need_tmux)
    sanitized = sanitizer()
    if sanitized == "asan" and under_asan:
        options = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = (options + ":" if options else "") + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
    elif sanitized:
        kvr_e2e.skip("the %s runtime takes over the crash signals of the launcher" % sanitized)
    if not os.access(os.environ.get("MINIDUMP_STACKWALK", ""), os.X_OK):
        kvr_e2e.skip("minidump_stackwalk is not available")


def new_install():
    return kvr_e2e.Install(mod="crash_mod")


def dump_folder(install):
    return os.path.join(install.base, DUMP_FOLDER)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", errors="replace")


def listing(install):
    try:
        return sorted(os.listdir(dump_folder(install)))
    except FileNotFoundError:
        return None


class Crash:
    """One server process, fed `stdin` through a pipe (plain console unless the switches say
    otherwise), waited for with a time limit; `file_size_limit` sets its RLIMIT_FSIZE."""

    def __init__(self, install, switches=("-n",), stdin=b"", timeout=30, mod_options=(), file_size_limit=None):
        argv = install.argv(*switches, mod_options=mod_options)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        started = time.monotonic()
        proc = subprocess.Popen(argv, cwd=install.base, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=limit_file_size if file_size_limit else None)
        try:
            self.stdout, self.stderr = proc.communicate(stdin, timeout=timeout)
            self.hung = False
        except subprocess.TimeoutExpired:
            proc.kill()
            self.stdout, self.stderr = proc.communicate()
            self.hung = True
        self.ended = time.monotonic()
        self.started = started
        self.returncode = proc.returncode
        crash = [m for m in (re.search(r"^crashing \[.*\] t=(\d+)$", l) for l in install.record_lines()) if m]
        self.crashed_at = int(crash[-1].group(1)) / 1e6 if crash else None

    def crash_to_exit(self):
        return self.ended - self.crashed_at if self.crashed_at is not None else None

    def describe(self):
        return "returncode %s%s, stderr %r" % (self.returncode, " (hung, killed)" if self.hung else "",
                                               self.stderr[-300:])


# The line a crash log carries below a report whose dump was not kept.
DUMP_NOT_QUEUED = re.compile(r"Minidump (?:kept but )?not queued: [^\n]+\n")


def split_reports(text, notes=None):
    """The reports in a log, in order, or None when the text is not a sequence of whole reports.
    With a list for `notes`, a report may be followed by a line saying that its dump was not
    kept (as in a crash log); the list gets that line, or None, for each report."""
    reports = []
    pos = 0
    while pos < len(text):
        m = REPORT.match(text, pos)
        if not m:
            return None
        frames = m.group(7).splitlines()
        if len(frames) != int(m.group(6)) or any(not f.startswith("#%d - " % i) for i, f in enumerate(frames)):
            return None
        reports.append(m)
        pos = m.end()
        if notes is not None:
            note = DUMP_NOT_QUEUED.match(text, pos)
            notes.append(note.group(0) if note else None)
            pos = note.end() if note else pos
    return reports


def readable_dump(path):
    """Whether minidump_stackwalk reads the dump: it names a crash reason and a crashed thread."""
    walk = stackwalk(path)
    return crash_reason(walk) is not None and "(crashed)" in walk


def minute_stamp(seconds):
    """("YYYYMMDD", "HHMM") of a time.time() value in local time."""
    t = time.localtime(seconds)
    return time.strftime("%Y%m%d", t), time.strftime("%H%M", t)


def stackwalk(dump_path):
    result = subprocess.run([os.environ["MINIDUMP_STACKWALK"], dump_path], capture_output=True, text=True,
                            errors="replace", timeout=120)
    return result.stdout


def crash_reason(walk):
    m = re.search(r"^Crash reason:\s+(\S+)", walk, re.M)
    return m.group(1) if m else None


def loaded_modules(walk):
    """The file names in the 'Loaded modules:' section."""
    section = walk.split("Loaded modules:", 1)
    names = []
    if len(section) == 2:
        for line in section[1].splitlines():
            m = re.match(r"^0x[0-9a-f]+ - 0x[0-9a-f]+\s+(\S+)", line)
            if m:
                names.append(m.group(1))
            elif names and line.strip() == "":
                break
    return names


def crashed_thread_frames(walk):
    """The frame lines of the thread marked as crashed."""
    m = re.search(r"^Thread \d+ \(crashed\)\n(.*?)(?:\n\n|\Z)", walk, re.M | re.S)
    return re.findall(r"^\s*\d+\s+(\S+)", m.group(1), re.M) if m else []
