"""An SDK server that is not there when it should be costs the server nothing: one that starts
3 s after it still gets its Ready (once); one killed and started again mid-run gets its pings
again, without a second Ready, and its Shutdown on SIGTERM; a port that is no port is named and the server runs without
Agones, as it does with --noagones."""
import signal
import time

import agones_sidecar
import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()


# --- A sidecar that comes up 3 s after the server ---------------------------------------------
def late_sidecar(install, procs):
    sidecar = agones_sidecar.Sidecar(period=1)  # its port is bound, but nobody listens yet
    try:
        proc = agones_sidecar.start_server(install, sidecar.port)
        procs.append(proc)
        time.sleep(3)
        up = time.monotonic()
        sidecar.start()
        checks.expect(sidecar.wait_for(lambda: sidecar.times("POST", "/health"), timeout=10),
                      "late sidecar: no health ping once it was up")
        ready = sidecar.times("POST", "/ready")
        # The pause between attempts grows to 2 s; the margin is the machine's.
        checks.expect(len(ready) == 1 and ready[0] - up <= 3.0,
                      "late sidecar: Ready %r, %.2f s after it came up" % (ready, (ready or [up])[0] - up))
        code, out = agones_sidecar.quit_server(proc)
        checks.expect(code == 0, "late sidecar: exit %d" % code)
        checks.expect(len(agones_sidecar.agones_lines(install, "POST /ready failed")) == 1,
                      "late sidecar: the failed Ready logged %r" % agones_sidecar.agones_lines(install, "POST /ready"))
        checks.expect(sidecar.times("POST", "/shutdown"), "late sidecar: no Shutdown")
    finally:
        sidecar.stop()


# --- A sidecar killed and started again on its port -------------------------------------------
def restarted_sidecar(install, procs):
    first = agones_sidecar.Sidecar(period=1).start()
    second = None
    try:
        proc = agones_sidecar.start_server(install, first.port)
        procs.append(proc)
        checks.expect(first.wait_for(lambda: len(first.times("POST", "/health")) >= 3),
                      "restart: no pings from the first sidecar")
        first.stop()
        time.sleep(1.5)
        second = agones_sidecar.Sidecar(period=1, port=first.port).start()
        checks.expect(second.wait_for(lambda: len(second.times("POST", "/health")) >= 3, timeout=10),
                      "restart: no pings to the second sidecar: %r" % second.record())
        checks.expect(second.wait_for(lambda: second.record("GET", "/watch/gameserver"), timeout=10),
                      "restart: the watch did not follow the second sidecar")
        checks.expect(not second.record("POST", "/ready"), "restart: Ready sent again")
        # The stop a kubelet sends: SIGTERM, and Shutdown after the mod's.
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=30)
        checks.expect(code == 0, "restart: exit %d after SIGTERM" % code)
        checks.expect(len(second.times("POST", "/shutdown")) == 1, "restart: no Shutdown after SIGTERM")
        checks.expect(len(agones_sidecar.agones_lines(install, "POST /health failed")) == 1,
                      "restart: health failure lines %r" % agones_sidecar.agones_lines(install, "/health"))
        checks.expect(agones_sidecar.agones_lines(install, "POST /health succeeds again"), "restart: the recovery is not logged")
    finally:
        first.stop()
        if second:
            second.stop()


# --- A port that is no port, and Agones turned off --------------------------------------------
def bad_port(install, procs):
    proc = agones_sidecar.start_server(install, "nine")
    code, out = agones_sidecar.quit_server(proc)
    message = 'AGONES_SDK_HTTP_PORT is "nine", not a port number from 1 to 65535; the server runs without Agones'
    checks.expect(code == 0 and message in out, "bad port: exit %d, output %r" % (code, out))
    sidecar = agones_sidecar.Sidecar().start()
    try:
        proc = agones_sidecar.start_server(install, sidecar.port, "--noagones")
        proc.stdin.write(b".status\n")
        proc.stdin.flush()
        time.sleep(0.5)
        code, out = agones_sidecar.quit_server(proc)
        checks.expect(code == 0 and '"agones_state":null' in out, "--noagones: exit %d, %r" % (code, out))
        checks.expect(not sidecar.record(), "--noagones: requests %r" % sidecar.record())
        # The option wins over the environment.
        proc = agones_sidecar.start_server(install, "nine", "--agones", str(sidecar.port))
        checks.expect(sidecar.wait_for(lambda: sidecar.times("POST", "/ready")), "--agones: no Ready")
        code, out = agones_sidecar.quit_server(proc)
        checks.expect(code == 0 and "AGONES_SDK_HTTP_PORT" not in out, "--agones: exit %d, %r" % (code, out))
    finally:
        sidecar.stop()


run_case = agones_sidecar.run_case
run_case(late_sidecar)
run_case(restarted_sidecar)
run_case(bad_port)
checks.finish()
