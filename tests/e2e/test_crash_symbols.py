"""Readable crash stacks: a crash in the mod leaves a dump that minidump_stackwalk, given the
symbol files the build stages in dist/symbols (and the mod's own, made with dump_syms as a mod
author would), turns into function names with their source lines, in the mod and in core.so;
and one line naming the signal and the dump reaches standard error and the server log."""
import os
import re
import subprocess
import tempfile
import shutil

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable()
dump_syms = os.environ.get("DUMP_SYMS", "")
if not os.access(dump_syms, os.X_OK):
    kvr_e2e.skip("dump_syms is not available")
checks = kvr_e2e.Checks()
source_dir = os.environ["KVR_SOURCE_DIR"]
# A frame with its source line: " 2  core.so!CServerImpl::RunConsoleLine [CServerImpl.cpp : 256 + 0x5]"
FRAME = re.compile(r"^\s*\d+\s+(\S+?)!(.+?) \[(\S+) : (\d+) \+ 0x[0-9a-f]+\]$", re.M)


def symbol_file(binary, folder):
    """Files the binary's symbols as minidump_stackwalk looks for them: <name>/<id>/<name>.sym."""
    out = subprocess.run([dump_syms, binary], capture_output=True, check=True).stdout
    fields = out.split(b"\n", 1)[0].split()
    name, identifier = os.path.basename(binary), fields[3].decode()
    os.makedirs(os.path.join(folder, name, identifier))
    with open(os.path.join(folder, name, identifier, name + ".sym"), "wb") as f:
        f.write(out)


def source_line(file_name, line):
    """The text of a line of a source file of this repository, found by its base name."""
    for root, _, files in os.walk(source_dir):
        if "build" in os.path.relpath(root, source_dir).split(os.sep)[:1] or file_name not in files:
            continue
        with open(os.path.join(root, file_name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        return lines[line - 1] if 0 < line <= len(lines) else None
    return None


install = crash_e2e.new_install()
mod_symbols = tempfile.mkdtemp(prefix="kvr-e2e-symbols-")
try:
    run = crash_e2e.Crash(install, stdin=b"crash segv\n")
    dumps = [n for n in crash_e2e.listing(install) or [] if crash_e2e.DUMP_NAME.match(n)]
    if checks.expect(len(dumps) == 1, "no single dump: %r (%s)" % (crash_e2e.listing(install), run.describe())):
        dump = os.path.join(crash_e2e.dump_folder(install), dumps[0])
        line = "The server crashed with SIGSEGV; crash dump: %s" % dump
        stderr = run.stderr.decode("utf-8", "replace")
        checks.expect(line in stderr.splitlines()[-1] if stderr else False,
                      "standard error %r does not end with %r" % (stderr[-300:], line))
        texts = kvr_e2e.read_server_log(os.path.join(install.base, "logs", "server.log"))[1]
        checks.expect(texts[-2:] == [b"> crash segv", line.encode()], "the log ends with %r" % texts[-2:])

        symbol_file(os.path.join(install.base, "arm64", "dozidudize.so"), mod_symbols)
        walk = subprocess.run([os.environ["MINIDUMP_STACKWALK"], dump, os.path.join(os.environ["KVR_DIST_DIR"],
                              "symbols"), mod_symbols], capture_output=True, text=True, errors="replace",
                              timeout=120).stdout
        crashed = re.search(r"^Thread \d+ \(crashed\)\n(.*?)(?:\n\n|\Z)", walk, re.M | re.S)
        frames = FRAME.findall(crashed.group(1)) if crashed else []
        print("\n".join("%s!%s [%s : %s]" % f for f in frames[:8]))

        # The crashing function and its line: the write through the null pointer, in the mod.
        top = frames[0] if frames else None
        checks.expect(top is not None and top[0] == "dozidudize.so" and "WriteThroughNull" in top[1]
                      and "*pNull = 42" in (source_line(top[2], int(top[3])) or ""),
                      "the crashing frame is %r" % (top,))
        # The mod's command handler and the core's frames that called it, with their lines.
        mod_frames = [f for f in frames if f[0] == "dozidudize.so" and "ExecuteCommand" in f[1]]
        checks.expect(mod_frames and "Crash(" in (source_line(mod_frames[0][2], int(mod_frames[0][3])) or ""),
                      "no mod frame of ExecuteCommand at its call of Crash: %r" % mod_frames)
        core_frames = [f for f in frames if f[0] == "core.so"]
        checks.expect(any("ExecuteCommand" in (source_line(f[2], int(f[3])) or "") for f in core_frames),
                      "no core.so frame at the line that calls the mod's ExecuteCommand: %r" % core_frames)
        checks.expect(any(f[1].startswith("CServerImpl::RunFrameLoop") for f in core_frames),
                      "the frame loop is not among the core's frames: %r" % core_frames)
finally:
    shutil.rmtree(mod_symbols, ignore_errors=True)
    install.remove()

checks.finish()
