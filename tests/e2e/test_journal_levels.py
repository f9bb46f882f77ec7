"""Lines for the systemd journal: where standard output and error are the stream JOURNAL_STREAM
names, the lines of a failed start carry "<3>" and the crash line "<2>", which journald takes
as their priorities and strips; the other lines carry nothing. A pipe that is not the named
stream, a run without JOURNAL_STREAM and the server log never see a prefix."""
import os
import re
import signal
import subprocess

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(under_asan=True)
checks = kvr_e2e.Checks()


def run_into_pipe(install, stdin, journal, extra_env=None):
    """Runs the plain console with standard output and error on one pipe. `journal`: "pipe"
    names that pipe in JOURNAL_STREAM, "other" names another stream, None sets none."""
    read_end, write_end = os.pipe()
    other_read, other_write = os.pipe()
    env = {k: v for k, v in os.environ.items() if k != "JOURNAL_STREAM"}
    named = {"pipe": write_end, "other": other_write}.get(journal)
    if named is not None:
        st = os.fstat(named)
        env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
    env.update(extra_env or {})
    proc = subprocess.Popen(install.argv("-n"), cwd=install.base, stdin=subprocess.PIPE, stdout=write_end,
                            stderr=write_end, env=env)
    os.close(write_end)
    proc.stdin.write(stdin)
    proc.stdin.close()
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    os.close(other_read)
    os.close(other_write)
    code = proc.wait(timeout=30)
    return code, b"".join(chunks).decode("utf-8", errors="replace")


def server_log(install):
    path = os.path.join(install.base, "logs", "server.log")
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""


FAILED_START = ["/arm64/net.so: cannot open shared object file", "ERROR: Loading network library (net.so) failed!",
                "Press Q to shut down the server!"]

print("case: a failed start")
for journal in ("pipe", "other", None):
    label = "failed start, JOURNAL_STREAM %s" % journal
    install = kvr_e2e.Install(net=None)
    try:
        code, text = run_into_pipe(install, b"", journal)
        lines = text.splitlines()
        checks.expect(code == 1, "%s: exit code %r" % (label, code))
        for wanted in FAILED_START:
            found = [l for l in lines if wanted in l]
            expected_prefix = "<3>" if journal == "pipe" else ""
            checks.expect(len(found) == 1 and found[0].startswith(expected_prefix)
                          and not found[0][len(expected_prefix):].startswith("<"),
                          "%s: %r shown as %r" % (label, wanted, found))
        banner = [l for l in lines if "KVR:ORBA Server for KVR:DX" in l]
        checks.expect(banner == ["KVR:ORBA Server for KVR:DX"], "%s: the banner is %r" % (label, banner))
        checks.expect(not any(l.startswith("<") for l in lines if l and not any(w in l for w in FAILED_START)),
                      "%s: a line of no error has a prefix:\n%s" % (label, text))
        checks.expect(all(w in server_log(install) for w in FAILED_START[:2]) and "<3>" not in server_log(install),
                      "%s: the server log:\n%s" % (label, server_log(install)))
    finally:
        install.remove()

print("case: a crash")
for journal in ("pipe", None):
    label = "crash, JOURNAL_STREAM %s" % journal
    install = crash_e2e.new_install()
    try:
        code, text = run_into_pipe(install, b"crash segv\n", journal)
        checks.expect(code == -signal.SIGSEGV, "%s: exit code %r" % (label, code))
        crash_lines = [l for l in text.splitlines() if "The server crashed with SIGSEGV" in l]
        pattern = (r"<2>" if journal == "pipe" else "") + r"\d{4}-\d\d-\d\dT[^ ]+ The server crashed with SIGSEGV; "
        checks.expect(len(crash_lines) == 1 and re.match(pattern, crash_lines[0]) is not None,
                      "%s: crash line %r" % (label, crash_lines))
        checks.expect("The server crashed with SIGSEGV" in server_log(install) and "<2>" not in server_log(install),
                      "%s: the server log:\n%s" % (label, server_log(install)[-800:]))
    finally:
        install.remove()

checks.finish()
