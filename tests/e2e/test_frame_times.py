"""End to end: the frame times the server reports (.status and .frames) for a mod whose Tick
takes a known 12 ms at 50 frames/s, and the late frames once the limit asks for more frames
than such a Tick allows."""
from kvr_e2e import Checks, skip_if_unsuitable, wait_until
from kvr_frames import FrameServer

TICK_MS = 12.0
checks = Checks()


def known_tick():
    server = FrameServer(50, int(TICK_MS * 1000))
    try:
        # 200 frames: p99 is then the third-slowest, so one frame delayed by the machine's load
        # does not become the figure.
        status = server.wait_for_frames(200)
        if not checks.expect(status, "no status with 200 frames: %s" % server.output()):
            return
        print("status after %d frames: frame_ms %s, interval_ms %s, late %d, target %s"
              % (status["frames"], status["frame_ms"], status["interval_ms"], status["late_frames"],
                 status["target_fps"]))
        work, interval = status["frame_ms"], status["interval_ms"]
        for key in ("p50", "p95", "p99"):
            checks.expect(abs(work[key] - TICK_MS) <= 1.0, "work %s %.3f ms, Tick takes %.1f ms" % (key, work[key], TICK_MS))
        checks.expect(TICK_MS <= work["max"], "work max %.3f ms below the Tick's %.1f ms" % (work["max"], TICK_MS))
        checks.expect(abs(interval["p50"] - 20.0) <= 1.0, "interval p50 %.3f ms at 50 frames/s" % interval["p50"])
        checks.expect(status["target_fps"] == 50.0, "target_fps %r, expected 50.0" % status["target_fps"])
        # A frame is late only past 30 ms; the machine may delay a few, not many.
        checks.expect(status["late_frames"] <= status["frames"] // 50,
                      "%d late frames of %d at a Tick well inside the frame" % (status["late_frames"], status["frames"]))

        table = server.ask(".frames")
        checks.expect(table and len(table) == 7, "the frame table has 7 lines: %r" % table)
        if table:
            print("\n".join(table))
            rows = {line.split()[0] + line.split()[1]: line for line in table[1:5]}
            checks.expect(set(rows) == {"10s", "1min", "5min", "15min"}, "window rows: %r" % list(rows))
            ten = table[1].split()
            checks.expect(abs(float(ten[4]) - TICK_MS) <= 1.0, "10 s work p50 %s ms" % ten[4])
            checks.expect(table[5].startswith("late frames since start: ") and "target: 50.0 frames/s" in table[5],
                          "late line: %r" % table[5])
            chart = table[6].split("ms): ", 1)[-1]
            checks.expect(len(chart) == 60 and chart.strip() and set(chart) <= set(" \u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588"),
                          "chart of 60 cells of blocks and blanks: %r" % chart)
            checks.expect(chart.endswith("\u2588") or chart.rstrip().endswith("\u2588"),
                          "the current seconds' bars are full at a constant Tick: %r" % chart)

        # 200 frames/s ask for 5 ms frames; a 12 ms Tick makes every interval more than 50 % over.
        reply = server.ask("fps 200")
        checks.expect(reply is not None, "the fps command is answered")
        before = server.status()
        after = wait_until(lambda: (lambda s: s if s["frames"] >= before["frames"] + 100 else None)(server.status()),
                           timeout=20, interval=0.2)
        if checks.expect(after, "100 more frames at the higher limit"):
            frames = after["frames"] - before["frames"]
            late = after["late_frames"] - before["late_frames"]
            print("at 200 frames/s: %d late of %d frames, target %s" % (late, frames, after["target_fps"]))
            checks.expect(late >= frames - 2, "%d late frames of %d with a Tick over the frame" % (late, frames))
            checks.expect(after["target_fps"] == 200.0, "target_fps %r, expected 200.0" % after["target_fps"])
    finally:
        server.stop()


skip_if_unsuitable()
known_tick()
checks.finish()
