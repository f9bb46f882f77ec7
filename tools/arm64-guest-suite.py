"""Runs the arm64 build's tests inside the full-system guest that tools/test-arm64-guest.sh boots.

The list is the one ctest has (`ctest --show-only=json-v1`, written by the host into
<results>/tests.json): every unit-test binary runs in full, in one process with GoogleTest's XML
report, the other tests (fuzz replays, end-to-end scripts) run as ctest would run them. Tests
that build with the host's cross compiler (label "sdk") stay on the host. Nothing here is
emulated, so the emulation flag is removed from every test's environment. Then a smoke test
starts the real launcher from build/arm64/dist, talks to it, stops it, starts it again and
crashes it with SIGSEGV; its dump is left in <results>/smoke for the host to read.

Writes <results>/<test>.log for each test, <results>/summary.txt and <results>/status
("passed" or "failed").

  python3 tools/arm64-guest-suite.py <results folder>

Environment: KVR_GUEST_TESTS (a regular expression on test names, default all),
KVR_GUEST_JOBS (tests run at once, default the guest's processors).
"""
import concurrent.futures
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

RESULTS = sys.argv[1]
SKIP_LABELS = {"sdk"}
# A whole test binary gets the sum of its cases' limits, but no more than this.
BINARY_TIME_LIMIT = 1800
print_lock = threading.Lock()


def say(text):
    with print_lock:
        print(text, flush=True)


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


class Job:
    """One process to run: a whole unit-test binary, or one ctest test as it is."""

    def __init__(self, name, kind, command, env, cwd, timeout, cost=0, skip_code=None):
        self.name, self.kind, self.command = name, kind, command
        self.env, self.cwd, self.timeout, self.cost, self.skip_code = env, cwd, timeout, cost, skip_code
        self.cases = []
        self.outcome = None      # "passed", "failed", "skipped", "timed out"
        self.detail = ""
        self.seconds = 0.0
        self.counts = None       # (run, skipped, failed) for a unit-test binary
        self.skipped_cases = []
        self.failed_cases = []

    @property
    def log(self):
        return os.path.join(RESULTS, re.sub(r"[^A-Za-z0-9_.-]", "_", self.name) + ".log")


def guest_environment(entries):
    env = {k: v for k, v in os.environ.items() if k != "KVR_EMULATED"}
    for entry in entries or []:
        key, _, value = entry.partition("=")
        if key != "KVR_EMULATED":
            env[key] = value
    return env


def guest_command(command):
    """The command with the host's Python interpreter (whatever its path there) replaced by the
    guest's."""
    if not os.path.exists(command[0]) and re.match(r"python3(\.\d+)?$", os.path.basename(command[0])):
        return [shutil.which("python3") or "python3"] + command[1:]
    return command


def build_jobs(tests, pattern):
    jobs, binaries = [], {}
    for test in tests:
        props = properties(test)
        labels = set(props.get("LABELS", []))
        command = test.get("command")
        if command:
            command = guest_command(command)
        if not command or labels & SKIP_LABELS or props.get("DISABLED"):
            continue
        filters = [i for i, a in enumerate(command) if a.startswith("--gtest_filter=")]
        env = guest_environment(props.get("ENVIRONMENT"))
        cwd = props.get("WORKING_DIRECTORY") or os.path.dirname(command[0])
        timeout = float(props.get("TIMEOUT", 1500))
        if filters:
            # A GoogleTest case: its binary runs once, in full.
            binary_at = filters[0] - 1
            binary = command[binary_at]
            name = os.path.basename(binary)
            job = binaries.get(binary)
            if job is None:
                report = os.path.join(RESULTS, name + ".xml")
                job = Job(name, "unit", command[:binary_at + 1] + ["--gtest_output=xml:" + report], env, cwd, 0)
                job.report = report
                binaries[binary] = job
                jobs.append(job)
            job.cases.append(test["name"])
            job.timeout = min(job.timeout + timeout, BINARY_TIME_LIMIT)
        else:
            kind = "e2e" if "e2e" in labels else "fuzz" if "fuzz" in labels else "test"
            skip = props.get("SKIP_RETURN_CODE")
            jobs.append(Job(test["name"], kind, command, env, cwd, timeout, float(props.get("COST", 0)),
                            int(skip) if skip is not None else None))
    selected = [j for j in jobs if re.search(pattern, j.name) or any(re.search(pattern, c) for c in j.cases)]
    # The longest first, as ctest orders them by cost, so the rest runs beside it.
    return sorted(selected, key=lambda j: -j.cost)


def read_gtest_report(job):
    run = skipped = failed = 0
    try:
        root = ET.parse(job.report).getroot()
    except (OSError, ET.ParseError):
        return None
    for case in root.iter("testcase"):
        full = "%s.%s" % (case.get("classname"), case.get("name"))
        if case.find("failure") is not None:
            failed += 1
            job.failed_cases.append(full)
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
            job.skipped_cases.append(full)
        elif case.get("status") == "run":
            run += 1
    return run, skipped, failed


def run_job(job):
    started = time.monotonic()
    with open(job.log, "wb") as log:
        log.write(("$ %s\n" % " ".join(job.command)).encode())
        log.flush()
        try:
            proc = subprocess.Popen(job.command, cwd=job.cwd, env=job.env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as error:
            proc = None
            log.write(("cannot start: %s\n" % error).encode())
        if proc:
            try:
                code = proc.wait(timeout=job.timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                code = None
    job.seconds = time.monotonic() - started
    if proc is None:
        job.outcome, job.detail = "failed", "could not be started"
    elif code is None:
        job.outcome, job.detail = "timed out", "after %d s" % job.timeout
    elif job.kind == "unit":
        job.counts = read_gtest_report(job)
        if job.counts is None:
            job.outcome, job.detail = "failed", "exit code %d, no report" % code
        else:
            job.outcome = "passed" if code == 0 and job.counts[2] == 0 else "failed"
            job.detail = "%d run, %d skipped, %d failed" % job.counts
    elif job.skip_code is not None and code == job.skip_code:
        job.outcome = "skipped"
        job.detail = last_line_with(job.log, "SKIP") or "exit code %d" % code
    else:
        job.outcome = "passed" if code == 0 else "failed"
        job.detail = "" if code == 0 else ("exit code %d" % code if code >= 0 else "killed by signal %d" % -code)
    say("%-9s %-6s %-44s %5.1f s  %s" % (job.outcome, job.kind, job.name, job.seconds, job.detail))
    if job.outcome in ("failed", "timed out"):
        with open(job.log, "rb") as f:
            tail = f.read()[-6000:].decode("utf-8", "replace")
        say("---- last output of %s ----\n%s\n----" % (job.name, tail))
    return job


def last_line_with(path, word):
    with open(path, "rb") as f:
        lines = [l for l in f.read().decode("utf-8", "replace").splitlines() if word in l]
    return lines[-1].strip() if lines else None


def smoke_test(dist):
    """The real launcher with the shipped modules: it answers a command and stops with exit code 0;
    started again and sent SIGSEGV, it leaves a minidump (copied to <results>/smoke)."""
    problems = []
    out_dir = os.path.join(RESULTS, "smoke")
    os.makedirs(out_dir, exist_ok=True)
    base = tempfile.mkdtemp(prefix="kvr-smoke-")
    try:
        shutil.copytree(dist, base, dirs_exist_ok=True, ignore=shutil.ignore_patterns("sdk"))
        launcher = os.path.join(base, "launcher")
        env = dict(guest_environment([]), LANG="C.UTF-8")
        try:
            first = subprocess.run([launcher, "-n"], input=b"status\nquit\n", cwd=base, env=env,
                                   capture_output=True, timeout=300)
        except subprocess.TimeoutExpired as hung:
            first = subprocess.CompletedProcess(hung.cmd, -1, hung.stdout or b"", hung.stderr or b"")
            problems.append("the launcher did not stop after quit")
        out = first.stdout.decode("utf-8", "replace")
        with open(os.path.join(out_dir, "run.log"), "w") as f:
            f.write(out + first.stderr.decode("utf-8", "replace"))
        if first.returncode != 0:
            problems.append("the launcher stopped with exit code %d after quit" % first.returncode)
        if not re.search(r"^Players \d+/\d+, port \d+", out, re.M):
            problems.append("no answer to 'status' in the launcher's output")

        dumps = os.path.join(base, "mods", "dozidudize", "dumps")
        # Unbuffered output (-u), so the answer shows while the server runs.
        proc = subprocess.Popen([launcher, "-n", "-u"], cwd=base, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        proc.stdin.write(b"status\n")
        proc.stdin.flush()
        seen = b""
        deadline = time.monotonic() + 300
        while b"Players " not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1.0)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
        if b"Players " not in seen:
            problems.append("the second launcher never answered 'status'")
        proc.send_signal(signal.SIGSEGV)
        try:
            rest, _ = proc.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            proc.kill()
            rest, _ = proc.communicate()
            problems.append("the launcher hung after SIGSEGV")
        with open(os.path.join(out_dir, "crash.log"), "wb") as f:
            f.write(seen + rest)
        found = sorted(n for n in os.listdir(dumps) if n.endswith(".dmp")) if os.path.isdir(dumps) else []
        if not found:
            problems.append("no dump in mods/dozidudize/dumps after SIGSEGV (exit status %s)" % proc.returncode)
        for name in found:
            shutil.copy2(os.path.join(dumps, name), out_dir)
        detail = "exit status %s after SIGSEGV, dump %s" % (proc.returncode, ", ".join(found) or "missing")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    outcome = "failed" if problems else "passed"
    say("%-9s %-6s %-44s %s" % (outcome, "smoke", "launcher", detail))
    for p in problems:
        say("  " + p)
    return outcome, detail, problems


def main():
    started = time.monotonic()
    with open(os.path.join(RESULTS, "tests.json"), encoding="utf-8") as f:
        tests = json.load(f)["tests"]
    pattern = os.environ.get("KVR_GUEST_TESTS", ".")
    jobs = build_jobs(tests, pattern)
    say("guest: %s, %d processors; %d test programs to run" % (os.uname().release, os.cpu_count(), len(jobs)))
    workers = int(os.environ.get("KVR_GUEST_JOBS", os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        done = list(pool.map(run_job, jobs))

    build_dir = os.path.dirname(os.path.abspath(RESULTS))
    smoke = None
    if re.search(pattern, "smoke.launcher"):
        smoke = smoke_test(os.path.join(build_dir, "dist"))

    lines = ["arm64 guest summary (%s)" % os.uname().release]
    for job in sorted(done, key=lambda j: (j.kind, j.name)):
        lines.append("%-9s %-6s %-44s %6.1f s  %s" % (job.outcome, job.kind, job.name, job.seconds, job.detail))
        for case in job.failed_cases:
            lines.append("            failed:  " + case)
        for case in job.skipped_cases:
            lines.append("            skipped: " + case)
    if smoke:
        lines.append("%-9s %-6s %-44s %s" % (smoke[0], "smoke", "launcher", smoke[1]))
    units = [j.counts for j in done if j.counts]
    bad = [j for j in done if j.outcome in ("failed", "timed out")] + ([smoke] if smoke and smoke[0] != "passed" else [])
    lines.append("unit cases: %d run, %d skipped, %d failed; other tests: %d passed, %d skipped, %d failed"
                 % (sum(c[0] for c in units), sum(c[1] for c in units), sum(c[2] for c in units),
                    sum(1 for j in done if j.kind != "unit" and j.outcome == "passed"),
                    sum(1 for j in done if j.kind != "unit" and j.outcome == "skipped"),
                    sum(1 for j in done if j.kind != "unit" and j.outcome in ("failed", "timed out"))))
    failed = bool(bad) or not (done or smoke)
    lines.append("%s in %.0f s" % ("FAILED" if failed else "passed", time.monotonic() - started))
    summary = "\n".join(lines) + "\n"
    with open(os.path.join(RESULTS, "summary.txt"), "w") as f:
        f.write(summary)
    say("\n" + summary)
    with open(os.path.join(RESULTS, "status"), "w") as f:
        f.write("failed\n" if failed else "passed\n")


if __name__ == "__main__":
    main()
