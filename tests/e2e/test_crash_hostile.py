"""Crashes of the real server in a dump folder that has been tampered with or is short of room:
links planted in place of the crash files, the folder removed while the server runs, a file size
limit, a FIFO in place of the pending-upload log. The server always dies of its crash signal,
writes every file it can, writes each of them whole, never writes through a link, and only
queues (names in the marker) a dump that minidump_stackwalk reads."""
import os
import shutil
import signal
import stat
import subprocess
import time

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(under_asan=True)
checks = kvr_e2e.Checks()
os.umask(0o022)


def path_in(install, name):
    return os.path.join(crash_e2e.dump_folder(install), name)


def dumps(install):
    return sorted(n for n in (crash_e2e.listing(install) or []) if crash_e2e.DUMP_NAME.match(n))


def crash_logs(install):
    return sorted(n for n in (crash_e2e.listing(install) or []) if crash_e2e.LOG_NAME.match(n))


def log_names_around_now():
    """Crash log names for this minute and the next two: a crash now lands in one of them."""
    now = time.time()
    return sorted({"server_custom_%s_%s.log" % crash_e2e.minute_stamp(now + 60 * i) for i in range(3)})


def expect_queued(label, install):
    """The marker names a dump in the dump folder that minidump_stackwalk reads."""
    marker = path_in(install, crash_e2e.MARKER)
    if not checks.expect(os.path.isfile(marker) and not os.path.islink(marker), "%s: no marker" % label):
        return
    named = crash_e2e.read(marker)
    checks.expect(os.path.dirname(named) == crash_e2e.dump_folder(install) and os.path.isfile(named),
                  "%s: the marker names %r, not a dump in the folder %r" % (label, named, dumps(install)))
    checks.expect(os.path.isfile(named) and crash_e2e.readable_dump(named),
                  "%s: minidump_stackwalk cannot read the queued dump %r" % (label, named))


def expect_whole_reports(label, path, count, notes_expected=None):
    """The file holds `count` whole reports; for a crash log, notes_expected lists whether each
    is followed by the line saying its dump was not kept."""
    text = crash_e2e.read(path) if os.path.isfile(path) else ""
    notes = [] if notes_expected is not None else None
    reports = crash_e2e.split_reports(text, notes)
    ok = reports is not None and len(reports) == count
    if ok and notes_expected is not None:
        ok = [n is not None for n in notes] == notes_expected
    checks.expect(ok, "%s: %s is not %d whole report(s) (notes %r):\n%s"
                  % (label, os.path.basename(path), count, notes_expected, text[-1500:]))


print("case: a link planted in place of each crash file")
for planted in ("marker", "pending log", "crash log"):
    label = "link as " + planted
    install = crash_e2e.new_install()
    try:
        folder = crash_e2e.dump_folder(install)
        os.makedirs(folder)
        victim = os.path.join(install.base, "victim")
        with open(victim, "w") as f:
            f.write("precious")
        names = {"marker": [crash_e2e.MARKER], "pending log": [crash_e2e.PENDING_LOG],
                 "crash log": log_names_around_now()}[planted]
        for name in names:
            os.symlink(victim, os.path.join(folder, name))
        run = crash_e2e.Crash(install, stdin=b"crash segv\n")
        checks.expect(run.returncode == -signal.SIGSEGV, "%s: %s" % (label, run.describe()))
        checks.expect(crash_e2e.read(victim) == "precious", "%s: written through the link: %r"
                      % (label, crash_e2e.read(victim)))
        checks.expect(len(dumps(install)) == 1, "%s: dumps %r" % (label, dumps(install)))
        if planted != "marker":
            checks.expect(all(os.path.islink(os.path.join(folder, n)) for n in names), "%s: a link was replaced" % label)
        else:
            # The marker is replaced whole by a rename, which takes the link's place.
            checks.expect(not os.path.islink(os.path.join(folder, crash_e2e.MARKER)),
                          "%s: the link is still in the marker's place" % label)
        expect_queued(label, install)
        if planted != "pending log":
            expect_whole_reports(label, path_in(install, crash_e2e.PENDING_LOG), 1)
        if planted != "crash log":
            logs = crash_logs(install)
            checks.expect(len(logs) == 1, "%s: crash logs %r" % (label, logs))
            if logs:
                expect_whole_reports(label, path_in(install, logs[0]), 1, [False])
    finally:
        install.remove()

print("case: folder and file modes")
install = crash_e2e.new_install()
try:
    run = crash_e2e.Crash(install, stdin=b"crash segv\n")
    checks.expect(run.returncode == -signal.SIGSEGV, "modes: %s" % run.describe())
    folder = crash_e2e.dump_folder(install)
    modes = {n: stat.S_IMODE(os.lstat(os.path.join(folder, n)).st_mode) for n in crash_e2e.listing(install) or []}
    checks.expect(stat.S_IMODE(os.stat(folder).st_mode) == 0o750,
                  "modes: the dump folder has mode %o" % stat.S_IMODE(os.stat(folder).st_mode))
    # The dump itself is Breakpad's (0600); the files of the report are 0640.
    checks.expect(len(modes) == 4 and all(m & 0o027 == 0 for m in modes.values())
                  and all(m == 0o640 for n, m in modes.items() if not n.endswith(".dmp")),
                  "modes: files %r" % {n: "%o" % m for n, m in modes.items()})
finally:
    install.remove()

print("case: dump folder removed while the server runs")
install = crash_e2e.new_install()
try:
    proc = subprocess.Popen(install.argv("-n"), cwd=install.base, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        started = kvr_e2e.wait_until(lambda: "tick 3" in install.record_lines(), timeout=15)
        checks.expect(started, "removed folder: the server did not start")
        checks.expect(os.path.isdir(crash_e2e.dump_folder(install)), "removed folder: it was never made")
        shutil.rmtree(os.path.join(install.base, "mods", "dozidudize"))
        proc.communicate(b"crash segv\n", timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    checks.expect(proc.returncode == -signal.SIGSEGV, "removed folder: return code %s" % proc.returncode)
    checks.expect(len(dumps(install)) == 1, "removed folder: dumps %r" % dumps(install))
    expect_queued("removed folder", install)
    expect_whole_reports("removed folder", path_in(install, crash_e2e.PENDING_LOG), 1)
finally:
    install.remove()

print("case: file size limit")
install = crash_e2e.new_install()
try:
    # Far below any whole dump of the server, above a report. Breakpad then fails, or leaves out
    # what does not fit and writes a smaller dump that is whole: either is fine, a dump cut off
    # in the middle is not.
    run = crash_e2e.Crash(install, stdin=b"crash segv\n", file_size_limit=4096)
    checks.expect(run.returncode == -signal.SIGSEGV, "size limit: %s, expected SIGSEGV" % run.describe())
    queued = os.path.exists(path_in(install, crash_e2e.MARKER))
    print("size limit: the dump was %s" % ("written smaller and queued" if queued else "not written"))
    expected_names = crash_logs(install) + [crash_e2e.PENDING_LOG] + (dumps(install) + [crash_e2e.MARKER]
                                                                       if queued else [])
    checks.expect(sorted(crash_e2e.listing(install) or []) == sorted(expected_names)
                  and len(crash_logs(install)) == 1 and len(dumps(install)) == (1 if queued else 0),
                  "size limit: dump folder holds %r" % crash_e2e.listing(install))
    if queued:
        expect_queued("size limit", install)
    expect_whole_reports("size limit", path_in(install, crash_e2e.PENDING_LOG), 1)
    for log in crash_logs(install):
        expect_whole_reports("size limit", path_in(install, log), 1, [not queued])

    # A pending log that has no room for one more report under the limit keeps what it had.
    shutil.rmtree(crash_e2e.dump_folder(install))
    first = crash_e2e.Crash(install, stdin=b"crash segv\n")
    pending = path_in(install, crash_e2e.PENDING_LOG)
    before = crash_e2e.read(pending)
    marker_before = crash_e2e.read(path_in(install, crash_e2e.MARKER))
    limit = len(before) + len(before) // 2
    second = crash_e2e.Crash(install, stdin=b"crash segv\n", file_size_limit=limit)
    checks.expect((first.returncode, second.returncode) == (-signal.SIGSEGV, -signal.SIGSEGV),
                  "size limit, full pending log: %s / %s" % (first.describe(), second.describe()))
    checks.expect(crash_e2e.read(pending) == before, "size limit: the pending log changed:\n%s"
                  % crash_e2e.read(pending)[len(before) - 200:])
    checks.expect(crash_e2e.read(path_in(install, crash_e2e.MARKER)) == marker_before,
                  "size limit: the marker no longer names the first dump")
    expect_queued("size limit, first dump", install)
finally:
    install.remove()

print("case: FIFO in place of the pending log, held open by a reader that never reads")
install = crash_e2e.new_install()
try:
    folder = crash_e2e.dump_folder(install)
    os.makedirs(folder)
    fifo = path_in(install, crash_e2e.PENDING_LOG)
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        run = crash_e2e.Crash(install, stdin=b"crash segv\n")
    finally:
        os.close(reader)
    checks.expect(run.returncode == -signal.SIGSEGV, "FIFO: %s" % run.describe())
    took = run.crash_to_exit()
    # Well under the two seconds after which the watchdog would end a stuck report.
    checks.expect(took is not None and took < 1.5, "FIFO: crash to exit took %s s" % took)
    checks.expect(stat.S_ISFIFO(os.lstat(fifo).st_mode), "FIFO: the pending log is no longer a FIFO")
    expect_queued("FIFO", install)
    logs = crash_logs(install)
    checks.expect(len(logs) == 1, "FIFO: crash logs %r" % logs)
    for log in logs:
        expect_whole_reports("FIFO", path_in(install, log), 1, [False])
finally:
    install.remove()

checks.finish()
