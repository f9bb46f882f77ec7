"""Real crashes of the real server, seven ways, through a mod that crashes on command: each
ends the process with its signal and leaves a readable dump with its final name, the crash
log, the pending-upload log and the marker file. Prints the crash-to-exit time of each."""
import os
import signal
import time

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

KINDS = [
    # (command argument, signal, crash reason as minidump_stackwalk prints it)
    ("segv", signal.SIGSEGV, "SIGSEGV"),
    ("abort", signal.SIGABRT, "SIGABRT"),
    ("fpe", signal.SIGFPE, "SIGFPE"),
    ("stack", signal.SIGSEGV, "SIGSEGV"),
    ("thread", signal.SIGSEGV, "SIGSEGV"),
    ("taskstack", signal.SIGSEGV, "SIGSEGV"),
    ("heap", signal.SIGABRT, "SIGABRT"),
]

timings = []
for kind, signum, reason in KINDS:
    print("case: " + kind)
    install = crash_e2e.new_install()
    try:
        before = time.time()
        run = crash_e2e.Crash(install, stdin=b"crash %s\n" % kind.encode())
        after = time.time()
        checks.expect(not run.hung, "%s: the server hung after the crash: %s" % (kind, run.describe()))
        checks.expect(run.returncode == -signum, "%s: %s, expected death by %s" % (kind, run.describe(), signum.name))
        if run.crash_to_exit() is not None:
            timings.append((kind, run.crash_to_exit()))

        folder = crash_e2e.dump_folder(install)
        names = crash_e2e.listing(install) or []
        dumps = [n for n in names if crash_e2e.DUMP_NAME.match(n)]
        logs = [n for n in names if crash_e2e.LOG_NAME.match(n)]
        checks.expect(sorted(names) == sorted(dumps + logs + [crash_e2e.PENDING_LOG, crash_e2e.MARKER])
                      and len(dumps) == 1 and len(logs) == 1,
                      "%s: dump folder holds %r" % (kind, names))
        if len(dumps) != 1 or len(logs) != 1:
            continue
        dump_path = os.path.join(folder, dumps[0])
        # The names carry the minute of the crash (the run took far less than a minute).
        stamps = {crash_e2e.minute_stamp(before), crash_e2e.minute_stamp(after)}
        checks.expect(crash_e2e.DUMP_NAME.match(dumps[0]).groups() in stamps,
                      "%s: dump name %s is not from the crash's minute %r" % (kind, dumps[0], stamps))
        checks.expect(crash_e2e.LOG_NAME.match(logs[0]).groups() == crash_e2e.DUMP_NAME.match(dumps[0]).groups(),
                      "%s: log %s and dump %s differ in time" % (kind, logs[0], dumps[0]))

        report = crash_e2e.read(os.path.join(folder, logs[0]))
        reports = crash_e2e.split_reports(report)
        checks.expect(reports is not None and len(reports) == 1, "%s: crash log is not one report:\n%s" % (kind, report))
        if reports:
            m = reports[0]
            checks.expect("%s%s%s" % m.group(1, 2, 3) == crash_e2e.LOG_NAME.match(logs[0]).group(1)
                          and "%s%s" % m.group(4, 5) == crash_e2e.LOG_NAME.match(logs[0]).group(2),
                          "%s: report date %s differs from the log name %s" % (kind, m.group(0).splitlines()[1], logs[0]))
            expected_frames = 100 if kind in ("stack", "taskstack") else None
            checks.expect(int(m.group(6)) > 0 and (expected_frames is None or int(m.group(6)) == expected_frames),
                          "%s: report lists %s frames" % (kind, m.group(6)))
            checks.expect("dozidudize.so" in m.group(7),
                          "%s: the crashing mod is not in the backtrace:\n%s" % (kind, m.group(7)))
        checks.expect(crash_e2e.read(os.path.join(folder, crash_e2e.PENDING_LOG)) == report,
                      "%s: pending-upload log differs from the crash log" % kind)
        checks.expect(crash_e2e.read(os.path.join(folder, crash_e2e.MARKER)) == dump_path,
                      "%s: marker holds %r, expected %r" % (kind, crash_e2e.read(os.path.join(folder, crash_e2e.MARKER)),
                                                            dump_path))

        walk = crash_e2e.stackwalk(dump_path)
        checks.expect(crash_e2e.crash_reason(walk) == reason,
                      "%s: minidump_stackwalk gives the crash reason %r" % (kind, crash_e2e.crash_reason(walk)))
        modules = [os.path.basename(n) for n in crash_e2e.loaded_modules(walk)]
        checks.expect("dozidudize.so" in modules and "core.so" in modules,
                      "%s: loaded modules %r lack the mod or the core" % (kind, modules))
        frames = crash_e2e.crashed_thread_frames(walk)
        checks.expect(any(f.startswith("dozidudize.so") for f in frames),
                      "%s: the crashed thread's stack does not run through the mod: %r" % (kind, frames[:12]))
    finally:
        install.remove()

for kind, seconds in timings:
    print("crash to exit, %-6s %.3f s" % (kind, seconds))
checks.finish()
