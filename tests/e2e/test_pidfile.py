"""Two servers on one pid file: the second refuses to start, before loading any module, with a
message naming the file and the first server's pid and exit code 4, while the first runs on;
after a kill -9 of the first a new start takes the file over, and a clean stop removes it."""
import os
import signal
import subprocess

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

install = kvr_e2e.Install()
procs = []
try:
    pid_file = os.path.join(install.base, "run", "kvr", "server.pid")  # folders made as needed

    def start():
        proc = subprocess.Popen(install.argv("-n", "--pidfile", "run/kvr/server.pid"), cwd=install.base,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        procs.append(proc)
        return proc

    def file_names(pid):
        return lambda: os.path.exists(pid_file) and open(pid_file).read() == "%d\n" % pid

    first = start()
    checks.expect(kvr_e2e.wait_until(file_names(first.pid)), "first: the pid file does not name it")
    # The file is written before the modules load: wait until the first server runs its frames.
    checks.expect(kvr_e2e.wait_until(lambda: any(l.startswith("Tick") for l in install.record_lines())),
                  "first: no frames")
    ticks_before = sum(1 for l in install.record_lines() if l.startswith("Tick"))

    # A second server on the same file, its output a pipe like a supervisor's journal.
    initialised = sum(1 for l in install.record_lines() if l.startswith("Initialize argc"))
    second = subprocess.run(install.argv("-n", "--pidfile", "run/kvr/server.pid"), cwd=install.base,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    message = "The pid file %s is held by process %d" % (pid_file, first.pid)
    checks.expect(second.returncode == 4, "second: exit code %d" % second.returncode)
    checks.expect(message.encode() in second.stdout, "second: output %r lacks %r" % (second.stdout, message))
    checks.expect(b"KVR:ORBA" not in second.stdout, "second: it got as far as the banner")
    checks.expect(sum(1 for l in install.record_lines() if l.startswith("Initialize argc")) == initialised,
                  "second: the mod was loaded")
    checks.expect(first.poll() is None and open(pid_file).read() == "%d\n" % first.pid,
                  "first: stopped or lost its pid file")
    checks.expect(kvr_e2e.wait_until(lambda: sum(1 for l in install.record_lines() if l.startswith("Tick"))
                                     > ticks_before + 5), "first: no longer running frames")

    # kill -9 leaves the file with a dead pid in it: the next start takes it over.
    first.send_signal(signal.SIGKILL)
    first.wait()
    checks.expect(os.path.exists(pid_file), "the killed server's file is gone")
    third = start()
    checks.expect(kvr_e2e.wait_until(file_names(third.pid)), "third: did not take the file over")
    third.stdin.write(b"quit\n")
    third.stdin.close()
    code = third.wait(timeout=30)
    checks.expect(code == 0, "third: exit code %d, stderr %r" % (code, third.stderr.read()))
    checks.expect(not os.path.exists(pid_file), "third: a clean stop left the pid file")
finally:
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    install.remove()

checks.finish()
