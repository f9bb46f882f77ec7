"""Crashes of the real server with its dump folder on a full disk (a small tmpfs): a dump that
does not fit is neither named nor queued, its crash log says so, the pending-upload log only
ever holds whole reports, the upload marker always names a whole dump (a kept dump that cannot
be queued leaves the earlier one queued, and its crash log says so), and once there is room
again the next crash is reported and queued as usual. Every dump left under a final name is
read by minidump_stackwalk. A dump takes about 50 to 60 KiB, so the three disk sizes leave
nothing, a few bytes and many bytes free after the first one, wherever it ends exactly. Needs
the right to mount a file system (root); skipped without it."""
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
    for name in names:
        if crash_e2e.LOG_NAME.match(name):
            text = crash_e2e.read(os.path.join(folder, name))
            log_notes = []
            checks.expect(crash_e2e.split_reports(text, log_notes) is not None,
                          "%s: %s is not a sequence of whole reports:\n%s" % (label, name, text[-1500:]))
            notes += log_notes
    return dumps, reports or [], notes


# (disk size in KiB, whether the first dump surely fits on it, whether a crash log surely fits
# beside it). The smallest may hold the first dump and nothing more: then no note can be written.
SIZES = ((56, False, False), (64, True, True), (100, True, True))

for size_kib, first_fits, log_fits in SIZES:
    install = crash_e2e.new_install()
    folder = crash_e2e.dump_folder(install)
    mount_small_disk(folder, size_kib)
    try:
        print("case: four crashes on a %d KiB disk" % size_kib)
        for i in range(4):
            label = "%d KiB, crash %d" % (size_kib, i + 1)
            run = crash_e2e.Crash(install, stdin=b"crash segv\n")
            checks.expect(run.returncode == -signal.SIGSEGV and not run.hung, "%s: %s" % (label, run.describe()))
            check_folder(label, install, i + 1)
        dumps, reports, notes = check_folder("%d KiB, after four crashes" % size_kib, install, 4)
        print("dumps %d, reports in the pending log %d, crash log notes %r" % (len(dumps), len(reports), notes))
        if first_fits:
            checks.expect(len(dumps) >= 1, "the first dump did not fit on an empty %d KiB disk" % size_kib)
        checks.expect(any(notes) or not log_fits, "%d KiB: no crash log says that a dump was not kept or not queued, with %d "
                      "dump(s) for 4 crashes" % (size_kib, len(dumps)))

        print("case: room again after the %d KiB disk" % size_kib)
        for name in dumps:
            os.remove(os.path.join(folder, name))
        subprocess.run(["mount", "-o", "remount,size=2m", folder], check=True)
        before = len(reports)
        run = crash_e2e.Crash(install, stdin=b"crash segv\n")
        label = "%d KiB, room again" % size_kib
        checks.expect(run.returncode == -signal.SIGSEGV, "%s: %s" % (label, run.describe()))
        dumps, reports, notes = check_folder(label, install, 5)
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

checks.finish()
