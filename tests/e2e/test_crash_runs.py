"""Crash files across runs and switches: two crashing servers add up in the pending-upload
log without losing a dump; "-x" installs nothing; a restarted run keeps the one handler; a
crash from the mod's own frame (no console at all, silent mode) still reports."""
import os
import signal

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()


def dump_names(install):
    return sorted(n for n in (crash_e2e.listing(install) or []) if crash_e2e.DUMP_NAME.match(n))


print("case: two crashes accumulate")
install = crash_e2e.new_install()
try:
    first = crash_e2e.Crash(install, stdin=b"crash segv\n")
    second = crash_e2e.Crash(install, stdin=b"crash abort\n")
    checks.expect((first.returncode, second.returncode) == (-signal.SIGSEGV, -signal.SIGABRT),
                  "exit statuses %s / %s" % (first.describe(), second.describe()))
    folder = crash_e2e.dump_folder(install)
    dumps = dump_names(install)
    checks.expect(len(dumps) == 2, "two crashes left the dumps %r" % dumps)
    pending = crash_e2e.read(os.path.join(folder, crash_e2e.PENDING_LOG))
    reports = crash_e2e.split_reports(pending)
    checks.expect(reports is not None and len(reports) == 2, "pending log is not two reports:\n%s" % pending)
    # The marker names the dump of the second crash: the one that was not there after the first.
    marker = crash_e2e.read(os.path.join(folder, crash_e2e.MARKER))
    checks.expect(os.path.dirname(marker) == folder and os.path.basename(marker) in dumps,
                  "marker %r names no dump in %r" % (marker, dumps))
    walk = crash_e2e.stackwalk(marker)
    checks.expect(crash_e2e.crash_reason(walk) == "SIGABRT", "the marked dump is of %r, expected the second crash"
                  % crash_e2e.crash_reason(walk))
finally:
    install.remove()

print("case: -x installs no handler")
install = crash_e2e.new_install()
try:
    run = crash_e2e.Crash(install, switches=("-n", "-x"), stdin=b"crash segv\n")
    checks.expect(run.returncode == -signal.SIGSEGV, "-x: %s" % run.describe())
    checks.expect(crash_e2e.listing(install) is None, "-x: the dump folder exists: %r" % crash_e2e.listing(install))
finally:
    install.remove()

print("case: a restart keeps the one handler")
install = crash_e2e.new_install()
try:
    run = crash_e2e.Crash(install, stdin=b"reset\ncrash fpe\n")
    checks.expect(run.returncode == -signal.SIGFPE, "restart: %s" % run.describe())
    checks.expect(install.record_lines().count("ready") == 2, "restart: the mod did not start twice: %r"
                  % install.record_lines())
    dumps = dump_names(install)
    checks.expect(len(dumps) == 1, "restart: one crash left the dumps %r" % dumps)
    pending = crash_e2e.read(os.path.join(crash_e2e.dump_folder(install), crash_e2e.PENDING_LOG))
    reports = crash_e2e.split_reports(pending)
    checks.expect(reports is not None and len(reports) == 1, "restart: pending log is not one report:\n%s" % pending)
finally:
    install.remove()

print("case: silent mode, crash in a frame of the mod")
install = crash_e2e.new_install()
try:
    run = crash_e2e.Crash(install, switches=("-s",), mod_options=("--crash-on-tick", "5", "stack"))
    checks.expect(run.returncode == -signal.SIGSEGV, "silent: %s" % run.describe())
    checks.expect(b"\x1b" not in run.stdout, "silent: the console was touched: %r" % run.stdout[:200])
    dumps = dump_names(install)
    checks.expect(len(dumps) == 1, "silent: dumps %r" % dumps)
    pending = crash_e2e.read(os.path.join(crash_e2e.dump_folder(install), crash_e2e.PENDING_LOG))
    reports = crash_e2e.split_reports(pending)
    checks.expect(reports is not None and len(reports) == 1 and reports[0].group(6) == "100",
                  "silent: pending log is not one report of 100 frames:\n%s" % pending[:2000])
finally:
    install.remove()

checks.finish()
