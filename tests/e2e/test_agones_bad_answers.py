"""An SDK server that answers badly costs the server nothing: one that accepts and never answers
leaves a 60 frames/s limit within 1 % and the stop bounded; garbage and huge answers are
logged once and survived."""
import os
import re
import time

import agones_sidecar
import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()


# --- A sidecar that accepts connections and never answers -------------------------------------
def frame_rate(install, port, seconds=3.0):
    """The frames per second of a run at a 60 frames/s limit, from the mod's Tick stamps after
    the first second (start-up excluded)."""
    proc = agones_sidecar.start_server(install, port, mod_options=("--fps", "60", "--buffer-ticks"))
    time.sleep(seconds + 1)
    stopped = time.monotonic()
    code, out = agones_sidecar.quit_server(proc)
    took = time.monotonic() - stopped
    ticks = [int(m.group(1)) / 1e6 for m in (re.match(r"Tick \d+ t=(\d+)", l) for l in install.record_lines()) if m]
    os.unlink(install.record)
    window = [t for t in ticks if t >= ticks[0] + 1.0] if ticks else []
    rate = (len(window) - 1) / (window[-1] - window[0]) if len(window) > 1 else 0
    return rate, code, took


def stuck_sidecar(install, procs):
    sidecar = agones_sidecar.Sidecar(mode="stuck").start()
    try:
        base_rate, code, _ = frame_rate(install, None)
        rate, code, took = frame_rate(install, sidecar.port)
        print("frame rate at a limit of 60: %.2f without Agones, %.2f with a stuck sidecar (ratio %.4f to the limit)"
              % (base_rate, rate, rate / 60))
        checks.expect(abs(rate / 60 - 1) <= 0.01, "stuck sidecar: %.2f frames/s at a limit of 60" % rate)
        checks.expect(code == 0, "stuck sidecar: exit %d" % code)
        # The stop waits for its request a bounded time, then gives up with a line.
        checks.expect(took < 10, "stuck sidecar: the stop took %.1f s" % took)
        checks.expect(len(agones_sidecar.agones_lines(install, "was not told of the stop")) == 1,
                      "stuck sidecar: lines %r" % agones_sidecar.agones_lines(install, ""))
        checks.expect(len(sidecar.record("CONNECT")) >= 2, "stuck sidecar: no connections")
    finally:
        sidecar.stop()


# --- Garbage and huge answers ------------------------------------------------------------------
def bad_answers(mode):
    def case(install, procs):
        sidecar = agones_sidecar.Sidecar(mode=mode).start()
        try:
            proc = agones_sidecar.start_server(install, sidecar.port)
            procs.append(proc)
            sidecar.wait_for(lambda: len(sidecar.record("GET", "/gameserver")) >= 3, timeout=10)
            time.sleep(1)
            checks.expect(proc.poll() is None, "%s: the server ended: %r" % (mode, proc.poll()))
            code, out = agones_sidecar.quit_server(proc)
            checks.expect(code == 0, "%s: exit %d, %r" % (mode, code, out[-500:]))
            lines = agones_sidecar.agones_lines(install, "GET /gameserver failed")
            checks.expect(len(lines) == 1, "%s: GameServer failure lines %r" % (mode, lines))
            gets = len(sidecar.record("GET", "/gameserver"))
            checks.expect(gets >= 3, "%s: the GameServer was read %d times" % (mode, gets))
            if mode == "garbage":
                checks.expect(len(agones_sidecar.agones_lines(install, "not a GameServer; such lines are skipped")) == 1,
                              "garbage: bad watch line logged %r" % agones_sidecar.agones_lines(install, "watch"))
                checks.expect(len(agones_sidecar.agones_lines(install, "GET /watch/gameserver failed: a line is longer")) == 1,
                              "garbage: endless watch line logged %r" % agones_sidecar.agones_lines(install, "watch"))
            else:
                checks.expect(len(agones_sidecar.agones_lines(install, "POST /ready failed: its reply is larger")) == 1,
                              "huge: Ready failure lines %r" % agones_sidecar.agones_lines(install, "/ready"))
        finally:
            sidecar.stop()
    return case


run_case = agones_sidecar.run_case
run_case(stuck_sidecar)
run_case(bad_answers("garbage"))
run_case(bad_answers("huge"))
checks.finish()
