"""Crashes of the real server with its dump folder on a full disk (a small tmpfs): a dump that
does not fit is neither named nor queued, its crash log says so, the pending-upload log only
ever holds whole reports, the upload marker always names a whole dump (a kept dump that cannot
be queued leaves the earlier one queued, and its crash log says so), and once there is room
again the next crash is reported and queued as usual. Every dump left under a final name is
read by minidump_stackwalk. The disk sizes follow the size of a dump measured first (it grows
with the libraries the server links, and differs between builds), so that they leave nothing, a
few bytes and many bytes free after the first dump, wherever it ends exactly. Needs the right to
mount a file system (root); skipped without it."""
import os
import signal
import subprocess
import time

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(under_asan=True)
if os.sysconf("SC_PAGE_SIZE") != 4096:
    # Disks this small, of larger pages, hold too few files for the sequence below.
    kvr_e2e.skip("the disk sizes here assume 4 KiB pages, this kernel has %d" % os.sysconf("SC_PAGE_SIZE"))
checks = kvr_e2e.Checks()


def install_umask():
    """The umask the servers started here inherit."""
    mask = os.umask(0)
    os.umask(mask)
    return mask


def mount_small_disk(folder, size_kib):
    os.makedirs(folder)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0750" % size_kib, "kvr-e2e-full", folder],
                            capture_output=True, text=True)
    if result.returncode != 0:
        kvr_e2e.skip("cannot mount a small file system here: %s" % result.stderr.strip())


def unmount(folder):
    for _ in range(50):
        if subprocess.run(["umount", folder], capture_output=True).returncode == 0:
            return
        time.sleep(0.1)
    subprocess.run(["umount", "-l", folder], capture_output=True)


def check_folder(label, install, crashes):
    """What any state of the folder must satisfy after `crashes` crashes."""
    folder = crash_e2e.dump_folder(install)
    names = crash_e2e.listing(install) or []
    known = [n for n in names if crash_e2e.DUMP_NAME.match(n) or crash_e2e.LOG_NAME.match(n)
             or n in (crash_e2e.PENDING_LOG, crash_e2e.MARKER)]
    # No file under Breakpad's own name is left behind: a dump either got its name or was removed;
    # nor is the marker's new file.
    checks.expect(sorted(known) == sorted(names), "%s: unexpected files %r" % (label, sorted(set(names) - set(known))))
    dumps = sorted(n for n in names if crash_e2e.DUMP_NAME.match(n))
    for name in dumps:
        checks.expect(crash_e2e.readable_dump(os.path.join(folder, name)),
                      "%s: minidump_stackwalk cannot read %s" % (label, name))
    if crash_e2e.MARKER in names:
        marker = crash_e2e.read(os.path.join(folder, crash_e2e.MARKER))
        checks.expect(os.path.basename(marker) in dumps and os.path.dirname(marker) == folder,
                      "%s: the marker names %r, not one of the dumps %r" % (label, marker, dumps))
    pending = crash_e2e.read(os.path.join(folder, crash_e2e.PENDING_LOG)) \
        if crash_e2e.PENDING_LOG in names else ""
    reports = crash_e2e.split_reports(pending)
    checks.expect(reports is not None and len(reports) <= crashes,
                  "%s: the pending log is not a sequence of whole reports:\n%s" % (label, pending[-1500:]))
    # Every crash log holds whole reports; one whose dump was not kept, or not queued, is followed
    # by the line that says so.
    notes = []
    for name in sorted(names):  # the crash logs' names sort by time
        if crash_e2e.LOG_NAME.match(name):
            text = crash_e2e.read(os.path.join(folder, name))
            log_notes = []
            checks.expect(crash_e2e.split_reports(text, log_notes) is not None,
                          "%s: %s is not a sequence of whole reports:\n%s" % (label, name, text[-1500:]))
            notes += log_notes
    marker = crash_e2e.read(os.path.join(folder, crash_e2e.MARKER)) if crash_e2e.MARKER in names else None
    return dumps, reports or [], notes, marker


def check_crash(label, before, after):
    """What one crash did, from the folder's states before and after it: a report that reached
    the crash log tells by its note whether the dump was kept and queued, kept only, or not kept,
    and the dumps and the marker must agree; a crash whose report did not fit may have kept and
    queued a whole dump, or nothing."""
    dumps0, _, notes0, marker0 = before
    dumps1, _, notes1, marker1 = after
    new_dumps = sorted(set(dumps1) - set(dumps0))
    checks.expect(set(dumps0) <= set(dumps1) and len(new_dumps) <= 1 and len(notes1) - len(notes0) in (0, 1),
                  "%s: dumps %r after %r, %d crash log reports after %d" % (label, dumps1, dumps0, len(notes1),
                                                                             len(notes0)))
    queued = marker1 != marker0
    if queued:
        checks.expect(len(new_dumps) == 1 and os.path.basename(marker1) == new_dumps[0],
                      "%s: the marker moved to %r, not to the new dump %r" % (label, marker1, new_dumps))
    if len(notes1) == len(notes0) + 1:
        note = notes1[-1]
        if note is None:
            expected = "kept and queued", len(new_dumps) == 1 and queued
        elif note.startswith("Minidump kept but not queued: "):
            expected = "kept, not queued", len(new_dumps) == 1 and not queued
        else:
            expected = "not kept", not new_dumps and not queued
        checks.expect(expected[1], "%s: the crash log says %r (%s), but new dumps are %r and the marker %s" % (
            label, note, expected[0], new_dumps, "moved" if queued else "stayed"))


def measured_dump_kib():
    """The largest of two dumps of this build on a roomy disk, in KiB rounded up to whole pages."""
    largest = 0
    for _ in range(2):
        install = crash_e2e.new_install()
        try:
            crash_e2e.Crash(install, stdin=b"crash segv\n")
            folder = crash_e2e.dump_folder(install)
            for name in crash_e2e.listing(install) or []:
                if crash_e2e.DUMP_NAME.match(name):
                    largest = max(largest, os.path.getsize(os.path.join(folder, name)))
        finally:
            install.remove()
    if not largest:
        checks.expect(False, "no dump was written on a roomy disk")
        checks.finish()
    return (largest + 4095) // 4096 * 4


# Disk sizes in KiB. The smallest may hold the first dump and nothing more; the larger ones hold
# it and its reports, and leave more or less room for a second dump and its notes (a dump is
# larger than the 44 KiB left by the largest).
DUMP_KIB = measured_dump_kib()
print("a dump takes %d KiB here" % DUMP_KIB)
SIZES = (DUMP_KIB, DUMP_KIB + 8, DUMP_KIB + 24, DUMP_KIB + 44)
seen = set()

for size_kib in SIZES:
    install = crash_e2e.new_install()
    folder = crash_e2e.dump_folder(install)
    mount_small_disk(folder, size_kib)
    try:
        print("case: four crashes on a %d KiB disk" % size_kib)
        state = check_folder("%d KiB, empty" % size_kib, install, 0)
        for i in range(4):
            label = "%d KiB, crash %d" % (size_kib, i + 1)
            run = crash_e2e.Crash(install, stdin=b"crash segv\n")
            checks.expect(run.returncode == -signal.SIGSEGV and not run.hung, "%s: %s" % (label, run.describe()))
            after = check_folder(label, install, i + 1)
            check_crash(label, state, after)
            state = after
        dumps, reports, notes, _ = state
        print("dumps %d, reports in the pending log %d, crash log notes %r" % (len(dumps), len(reports), notes))
        seen.update("queued" if n is None else n.split(":")[0] for n in notes)
        checks.expect(len(dumps) < 4, "%d KiB: all four dumps were kept" % size_kib)

        print("case: room again after the %d KiB disk" % size_kib)
        for name in dumps:
            os.remove(os.path.join(folder, name))
        subprocess.run(["mount", "-o", "remount,size=2m", folder], check=True)
        before = len(reports)
        run = crash_e2e.Crash(install, stdin=b"crash segv\n")
        label = "%d KiB, room again" % size_kib
        checks.expect(run.returncode == -signal.SIGSEGV, "%s: %s" % (label, run.describe()))
        dumps, reports, notes, _ = check_folder(label, install, 5)
        checks.expect(len(dumps) == 1 and len(reports) == before + 1,
                      "%s: dumps %r, %d reports after %d" % (label, dumps, len(reports), before))
        marker = os.path.join(folder, crash_e2e.MARKER)
        checks.expect(os.path.isfile(marker) and dumps and crash_e2e.read(marker) == os.path.join(folder, dumps[0]),
                      "%s: the new dump is not queued" % label)
        if dumps:
            mode = os.stat(os.path.join(folder, dumps[0])).st_mode & 0o777
            checks.expect(mode == 0o640 & ~install_umask(), "%s: the dump's mode is %o" % (label, mode))
    finally:
        unmount(folder)
        install.remove()

# Whatever the dumps' sizes, some disk shows a dump kept and queued and one whose crash log
# says that it was not kept or not queued.
checks.expect("queued" in seen and ({"Minidump not queued", "Minidump kept but not queued"} & seen),
              "crash log notes seen: %r" % sorted(seen))
checks.finish()
