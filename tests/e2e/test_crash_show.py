"""kvrdx-crash show and list on a real dump: the crashing thread's stack names the core's
functions with their files and lines through the symbol files staged with the program, with
the crash reason and address; --all-threads and --raw; list names the signal and the crashing
module; a dump cut short is "unreadable" in the list and an error for show."""
import os
import re
import subprocess

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(under_asan=True)
checks = kvr_e2e.Checks()
TOOL = os.path.join(os.environ["KVR_DIST_DIR"], "kvrdx-crash")
source_dir = os.environ["KVR_SOURCE_DIR"]
# "  3  core.so!CServerImpl::RunConsoleLine(SString const&) [/src/Server/core/CServerImpl.cpp:377]"
FRAME = re.compile(r"^\s*\d+  (\S+?)!(.+) \[(\S+):(\d+)\]$", re.M)


def run_tool(*args, cwd=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, errors="replace", timeout=120, cwd=cwd)


def source_line(path, line):
    """The line of a source file of this repository named by its path below the tree it was
    built from (the build may have been made in another checkout)."""
    parts = path.split("/")
    for i in range(len(parts)):
        candidate = os.path.join(source_dir, *parts[i:])
        if parts[i:] and os.path.isfile(candidate):
            with open(candidate, encoding="utf-8") as f:
                lines = f.read().splitlines()
            return lines[line - 1] if 0 < line <= len(lines) else None
    return None


install = crash_e2e.new_install()
try:
    run = crash_e2e.Crash(install, stdin=b"crash segv\n")
    dumps = [n for n in crash_e2e.listing(install) or [] if crash_e2e.DUMP_NAME.match(n)]
    if checks.expect(len(dumps) == 1, "no single dump: %r (%s)" % (crash_e2e.listing(install), run.describe())):
        dump = os.path.join(crash_e2e.dump_folder(install), dumps[0])
        shown = run_tool("show", dump)
        print(shown.stdout, end="")
        checks.expect(shown.returncode == 0, "show: exit %d, %r" % (shown.returncode, shown.stderr))
        checks.expect(re.search(r"^Crash reason:\s+SIGSEGV /SEGV_MAPERR$", shown.stdout, re.M)
                      and re.search(r"^Crash address:\s+0x0$", shown.stdout, re.M), "no crash reason and address")
        threads = re.findall(r"^Thread \d+.*$", shown.stdout, re.M)
        checks.expect(len(threads) == 1 and threads[0].endswith("(crashed)"), "threads shown: %r" % threads)
        core = [f for f in FRAME.findall(shown.stdout) if f[0] == "core.so"]
        # The core's frame that called into the mod: its source line is the call.
        calls = [f for f in core if "ExecuteCommand" in (source_line(f[2], int(f[3])) or "")]
        checks.expect(calls,
                      "no core.so frame with the line of the call into the mod: %r" % core)
        # Out of the mod (a test module without symbol files) an arm64 walk goes on by scanning the
        # stack and may skip callers; on x86-64 the whole chain up to the frame loop is there.
        if re.search(r"^CPU:\s+amd64$", shown.stdout, re.M):
            checks.expect(any(f[1].startswith("CServerImpl::RunFrameLoop") for f in core),
                          "the frame loop is not among the core's frames: %r" % core)
        checks.expect(any(f[1].startswith("CServerImpl::Run(") for f in core),
                      "the server's run is not among the core's frames: %r" % core)

        # A crash on a thread of the mod's own: the main thread is there too.
        crash_e2e.Crash(install, stdin=b"crash thread\n")
        threaded = [os.path.join(crash_e2e.dump_folder(install), n) for n in crash_e2e.listing(install) or []
                    if crash_e2e.DUMP_NAME.match(n) and n != dumps[0]]
        everything = run_tool("show", "--all-threads", *threaded[:1])
        all_threads = re.findall(r"^Thread (\d+)( \(crashed\))?$", everything.stdout, re.M)
        walk = crash_e2e.stackwalk(threaded[0]) if threaded else ""
        crashed = re.search(r"^Thread (\d+) \(crashed\)", walk, re.M)
        checks.expect(everything.returncode == 0 and len(all_threads) == len(re.findall(r"^Thread \d+", walk, re.M))
                      and len(all_threads) > 1 and crashed and (crashed.group(1), " (crashed)") in all_threads,
                      "--all-threads shows %r" % all_threads)
        os.unlink(threaded[0])
        raw = run_tool("show", "--raw", dump)
        checks.expect(raw.returncode == 0 and re.search(r"^Thread \d+ \(crashed\)$", raw.stdout, re.M)
                      and "Loaded modules:" in raw.stdout, "--raw: %r" % raw.stdout[:300])

        # A copy cut short, as a full disk leaves it.
        with open(dump, "rb") as f:
            data = f.read()
        short = os.path.join(crash_e2e.dump_folder(install), "server_1.5.9_20000101_0000.dmp")
        with open(short, "wb") as f:
            f.write(data[:200])
        listing = run_tool("list", crash_e2e.dump_folder(install))
        print(listing.stdout, end="")
        lines = dict((l.split()[-1], l) for l in listing.stdout.splitlines())
        checks.expect(listing.returncode == 0 and set(lines) == {dumps[0], os.path.basename(short)},
                      "list: %r" % listing.stdout)
        checks.expect(re.search(r"\b%d\s+SIGSEGV\s+dozidudize\.so\s+queued\s+" % len(data), lines.get(dumps[0], "")),
                      "the dump's line: %r" % lines.get(dumps[0]))
        checks.expect(re.search(r"\b200\s+-\s+-\s+unreadable\s+", lines.get(os.path.basename(short), "")),
                      "the short dump's line: %r" % lines.get(os.path.basename(short)))
        # Without a folder: the one below the working folder, as in an instance's base folder.
        here = run_tool("list", cwd=install.base)
        checks.expect(here.returncode == 0 and here.stdout == listing.stdout, "list in the base folder: %r"
                      % here.stdout)
        bad = run_tool("show", short)
        checks.expect(bad.returncode == 1 and "no crash" in bad.stderr, "show of a short dump: exit %d, %r"
                      % (bad.returncode, bad.stderr))
finally:
    install.remove()

checks.finish()
