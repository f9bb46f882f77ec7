"""In an Agones pod: against a stand-in SDK server (agones_sidecar) the server sends Ready once its
mod's Initialize has returned, health pings from its frames at most half the GameServer's health
period apart, none while a Tick hangs for 3 s and again after it, its version as a label, logs
its allocation from the watch stream and shows it in .status; a "reset" pauses the pings without
a second Ready or a Shutdown, and a quit sends Shutdown once, after the mod's Shutdown returned."""
import os
import re
import statistics
import subprocess
import time

import agones_sidecar
import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

PERIOD = 1.0           # the GameServer's spec.health.periodSeconds in the stand-in
SHUTDOWN_DELAY = 0.6   # how long the mod's Shutdown takes, on the reset and on the stop
STALL = 3.0            # one Tick that hangs this long


def tick_times(install):
    return [int(m.group(1)) / 1e6 for m in (re.match(r"Tick \d+ t=(\d+)", l) for l in install.record_lines()) if m]


def stall_times(install):
    found = {}
    for line in install.record_lines():
        m = re.match(r"Stall (begins|ends) t=(\d+)", line)
        if m:
            found[m.group(1)] = int(m.group(2)) / 1e6
    return found.get("begins"), found.get("ends")


def type_line(proc, line):
    proc.stdin.write(line.encode() + b"\n")
    proc.stdin.flush()


def summary(requests):
    """The request sequence with runs of health pings folded: "POST /health x12"."""
    out = []
    for r in requests:
        name = "%s %s" % (r.method, r.path)
        if out and out[-1][0] == name:
            out[-1][1] += 1
        else:
            out.append([name, 1])
    return ", ".join(n if c == 1 else "%s x%d" % (n, c) for n, c in out)


sidecar = agones_sidecar.Sidecar(period=int(PERIOD)).start()
install = kvr_e2e.Install()
proc = None
try:
    env = dict(os.environ, AGONES_SDK_HTTP_PORT=str(sidecar.port))
    started = time.monotonic()
    proc = subprocess.Popen(install.argv("-n", mod_options=("--shutdown-delay", str(int(SHUTDOWN_DELAY * 1000)))),
                            cwd=install.base, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    checks.expect(sidecar.wait_for(lambda: len(sidecar.times("POST", "/health")) >= 6, timeout=15),
                  "no health pings after the start: %r" % sidecar.record())

    # A state the server does not expect is logged once, however often it comes back. Then the
    # allocation, as an allocator makes it, comes through the watch stream.
    for state in ("Unhealthy", "Ready", "Unhealthy", "Ready"):
        sidecar.set_state(state)
    sidecar.set_state("Allocated", {"kvrdx.example/match": "m-42", "kvrdx.example/map": "harbour"})
    allocated = "Agones: the GameServer is Allocated (annotations: kvrdx.example/map=harbour, kvrdx.example/match=m-42)"
    checks.expect(kvr_e2e.wait_until(lambda: allocated in agones_sidecar.log_texts(install), timeout=10),
                  "allocation not logged: %r" % agones_sidecar.agones_lines(install, ""))
    unexpected = agones_sidecar.agones_lines(install, "Unhealthy")
    checks.expect(unexpected == ["Agones: the GameServer is in the state Unhealthy, which this server does not expect"],
                  "unexpected state lines %r" % unexpected)
    type_line(proc, ".status")

    # A Tick that hangs: no pings while it does, pings again once it is over.
    type_line(proc, "stall %d" % int(STALL * 1000))
    kvr_e2e.wait_until(lambda: stall_times(install)[1] is not None, timeout=15)
    sidecar.wait_for(lambda: any(t > (stall_times(install)[1] or 1e18) for t in sidecar.times("POST", "/health")),
                     timeout=5)
    stall_begin, stall_end = stall_times(install)

    reset_at = time.monotonic()
    type_line(proc, "reset")
    checks.expect(kvr_e2e.wait_until(lambda: install.record_lines().count("Shutdown") >= 1, timeout=10),
                  "the reset did not shut the mod down")
    sidecar.wait_for(lambda: len([t for t in sidecar.times("POST", "/health") if t > reset_at + SHUTDOWN_DELAY]) >= 3,
                     timeout=10)
    stopping_at = time.monotonic()
    type_line(proc, "quit")
    out = proc.communicate(timeout=30)[0].decode("utf-8", "replace")
    ended = time.monotonic()
    checks.expect(proc.returncode == 0, "exit code %d, output %r" % (proc.returncode, out))

    record = sidecar.record()
    print("requests: %s" % summary(record))
    t0 = record[0].when if record else started
    print("timeline (s after the first request): %s"
          % ", ".join("%.3f %s" % (r.when - t0, r) for r in record if r.path != "/health"))

    names = [(r.method, r.path) for r in record]
    ready = sidecar.times("POST", "/ready")
    health = sidecar.times("POST", "/health")
    shutdown = sidecar.times("POST", "/shutdown")
    around_reset = [t for t in health if t <= reset_at][-1:] + [t for t in health if t > reset_at]
    pause, resumed = max(((b - a, b) for a, b in zip(around_reset, around_reset[1:])), default=(0, None))
    run_two = [t for t in health if resumed is not None and t >= resumed]
    checks.expect(len(ready) == 1, "Ready sent %d times" % len(ready))
    checks.expect(len(shutdown) == 1, "Shutdown sent %d times" % len(shutdown))
    checks.expect(all(body == b"{}" for m, p, body in ((r.method, r.path, r.body) for r in record)
                      if p in ("/ready", "/health", "/shutdown")), "a body other than {}")
    if ready and health and shutdown:
        checks.expect(ready[0] <= health[0] and health[-1] <= shutdown[0] and names[-1] == ("POST", "/shutdown"),
                      "order: %s" % summary(record))
        ticks = tick_times(install)
        # Ready goes out at the end of the first frame, so after Initialize returned.
        checks.expect(ticks and ready[0] >= ticks[0], "Ready at %.4f before the first Tick at %.4f"
                      % (ready[0], ticks[0] if ticks else 0))
        # The mod's Shutdown takes SHUTDOWN_DELAY; the request comes after it, before the exit.
        checks.expect(shutdown[0] - ticks[-1] >= SHUTDOWN_DELAY and shutdown[0] <= ended,
                      "Shutdown %.3f s after the last Tick" % (shutdown[0] - ticks[-1]))
    labels = [r.body for r in sidecar.record("PUT", "/metadata/label")]
    checks.expect(len(labels) == 1 and sidecar.labels().get("agones.dev/sdk-kvrdx-version") == "1.5.9-1.21236.0",
                  "label requests %r, labels %r" % (labels, sidecar.labels()))
    checks.expect(sidecar.record("GET", "/gameserver") and sidecar.record("GET", "/watch/gameserver"),
                  "the GameServer was not read or not watched")
    checks.expect('"agones_state":"Allocated"' in out, ".status lacks the state: %r" % out)
    checks.expect(len(agones_sidecar.agones_lines(install, "is Allocated")) == 1, "allocation logged %r times"
                  % agones_sidecar.agones_lines(install, "is Allocated"))

    # Health gaps while the frames ran: the first run before the stall, and the second run.
    if stall_begin and stall_end:
        run_one = [t for t in health if t < stall_begin]
        gaps = [b - a for a, b in zip(run_one, run_one[1:])] + [b - a for a, b in zip(run_two, run_two[1:])]
        if gaps:
            print("health gaps while running: max %.0f ms, mean %.0f ms, %d gaps (period %.0f ms)"
                  % (max(gaps) * 1000, statistics.mean(gaps) * 1000, len(gaps), PERIOD * 1000))
            late = [round(g * 1000) for g in gaps if g > PERIOD / 2]
            # A machine under load may fail to schedule the server now and then; a pattern of
            # late pings would be the server's.
            checks.expect(statistics.median(gaps) <= PERIOD / 2 and len(late) <= len(gaps) // 10 + 1,
                          "gaps over half the period: %r" % late)
        during = [t for t in health if stall_begin + 0.05 < t < stall_end]
        after = [t for t in health if t > stall_end]
        before = [t for t in health if t <= stall_begin + 0.05]
        print("stall of %.2f s: last ping %.0f ms before it began, first %.0f ms after it ended"
              % (stall_end - stall_begin, (stall_begin - before[-1]) * 1000 if before else -1,
                 (after[0] - stall_end) * 1000 if after else -1))
        checks.expect(not during, "%d pings while a Tick hung" % len(during))
        checks.expect(after and after[0] - stall_end <= PERIOD / 2, "no ping soon after the stall")
    else:
        checks.expect(False, "the stall was not recorded")

    # The reset: the pings pause while the mod shuts down and starts again, then resume. The
    # server reads the typed line a frame or so after it was sent, so the pause is the longest
    # gap after that moment.
    print("reset: the pings paused for %.0f ms (the mod's Shutdown takes %.0f ms)" % (pause * 1000, SHUTDOWN_DELAY * 1000))
    checks.expect(pause >= SHUTDOWN_DELAY, "pings went on through the reset: longest gap %.3f s" % pause)
    checks.expect(len(run_two) >= 3, "no pings after the reset")
    checks.expect(not [t for t in shutdown if t < stopping_at], "Shutdown on the reset")
finally:
    if proc and proc.poll() is None:
        proc.kill()
        proc.wait()
    sidecar.stop()
    install.remove()
checks.finish()
