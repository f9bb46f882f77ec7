"""End to end: the frame times the server reports (.status and .frames) for a mod whose Tick
takes a known 12 ms at 50 frames/s, and the late frames once the limit asks for more frames
than such a Tick allows.

The mod also records when each Tick started and how long it really took (kept in memory
until its Shutdown, so that no file write sits in the frames being timed): on a loaded
machine a Tick can be preempted past its end, and the server rightly reports that. So the
percentiles are checked against the mod's own figures for the same frames (p50 and p95 within
1 ms, p99 at least them), and the median, which a few slow frames cannot move, against the
nominal 12 ms too."""
import math
import time

from kvr_e2e import TIME_SCALE, Checks, skip_if_unsuitable, wait_until
from kvr_frames import FrameServer

# How far a frame's work may exceed its Tick: the frame's own part around the Tick (status,
# input, the admin socket) takes well under a millisecond on real hardware, a few times that
# under a full-system emulator.
WORK_SLACK_MS = 1.0 * TIME_SCALE

TICK_MS = 12.0
BLOCKS = set("\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588")
checks = Checks()


def percentile(values, q):
    """Nearest rank, as the server counts."""
    ordered = sorted(values)
    return ordered[max(1, math.ceil(q * len(ordered))) - 1]


def check_table(table):
    checks.expect(table and len(table) == 7, "the frame table has 7 lines: %r" % table)
    if not table or len(table) != 7:
        return
    print("\n".join(table))
    rows = [line.split() for line in table[1:5]]
    checks.expect([r[0] + r[1] for r in rows] == ["10s", "1min", "5min", "15min"], "window rows: %r" % rows)
    checks.expect(abs(float(rows[0][4]) - TICK_MS) <= WORK_SLACK_MS, "10 s work p50 %s ms" % rows[0][4])
    checks.expect(table[5].startswith("late frames since start: ") and "target: 50.0 frames/s" in table[5],
                  "late line: %r" % table[5])
    chart = table[6].split("ms): ", 1)[-1]
    bars = chart.lstrip(" ")
    # A bar for each second the server has run (some seconds, more on a slow machine), the
    # tallest full.
    checks.expect(len(chart) == 60 and 3 <= len(bars) < 60 and set(bars) <= BLOCKS and "\u2588" in bars,
                  "chart of 60 cells, blank before the start, then bars: %r" % chart)


def known_tick():
    server = FrameServer(50, int(TICK_MS * 1000), buffer_ticks=True)
    try:
        # 200 frames: p99 is then the third-slowest, so one frame delayed by the machine's load
        # does not become the figure. They are waited for without asking: every answer to a
        # query is work in the frame that answers it, and a poll several times a second would
        # put that work into the very percentiles measured here.
        time.sleep(4.5)
        status = server.wait_for_frames(200, interval=1.0)
        if not checks.expect(status, "no status with 200 frames: %s" % server.output()):
            return
        print("status after %d frames: frame_ms %s, interval_ms %s, late %d, target %s"
              % (status["frames"], status["frame_ms"], status["interval_ms"], status["late_frames"],
                 status["target_fps"]))
        checks.expect(status["target_fps"] == 50.0, "target_fps %r, expected 50.0" % status["target_fps"])
        check_table(server.ask(".frames"))

        # 200 frames/s ask for 5 ms frames; a 12 ms Tick makes every interval more than 50 % over.
        checks.expect(server.ask("fps 200") is not None, "the fps command is answered")
        before = server.status()
        after = wait_until(lambda: (lambda s: s if s["frames"] >= before["frames"] + 100 else None)(server.status()),
                           timeout=20, interval=0.2)
        if checks.expect(after, "100 more frames at the higher limit"):
            frames = after["frames"] - before["frames"]
            late = after["late_frames"] - before["late_frames"]
            print("at 200 frames/s: %d late of %d frames, target %s" % (late, frames, after["target_fps"]))
            checks.expect(late >= frames - 2, "%d late frames of %d with a Tick over the frame" % (late, frames))
            checks.expect(after["target_fps"] == 200.0, "target_fps %r, expected 200.0" % after["target_fps"])

        server.stop(keep=True)
        # The frames the first status covers: the Ticks of frames 1 to "frames" (a status is
        # answered before its frame's Tick).
        ticks = server.ticks()[:status["frames"]]
        took = [t / 1000.0 for _, t in ticks]
        starts = [s / 1000.0 for s, _ in ticks]
        gaps = [b - a for a, b in zip(starts, starts[1:])]
        if not checks.expect(len(ticks) == status["frames"], "%d Tick records for %d frames" % (len(ticks), status["frames"])):
            return
        work, interval = status["frame_ms"], status["interval_ms"]
        # p50 and p95 within 1 ms of the Ticks' own (on real hardware). The p99 of 200 frames is the third-slowest
        # frame, and a machine loaded enough to preempt the frame's work outside the Tick a few
        # times moves it further; it must still never be below the Ticks' own, since a frame's
        # work holds its Tick.
        for key, q in (("p50", 0.5), ("p95", 0.95), ("p99", 0.99)):
            exact = percentile(took, q)
            print("work %s: reported %.3f ms, the mod's own Ticks %.3f ms" % (key, work[key], exact))
            checks.expect(work[key] >= exact - 0.2, "work %s %.3f ms below the Ticks' own %.3f ms" % (key, work[key], exact))
            if key != "p99":
                checks.expect(work[key] <= exact + WORK_SLACK_MS, "work %s %.3f ms, the Ticks' own %.3f ms" % (key, work[key], exact))
        checks.expect(abs(work["p50"] - TICK_MS) <= WORK_SLACK_MS, "work p50 %.3f ms, Tick takes %.1f ms" % (work["p50"], TICK_MS))
        checks.expect(max(took) <= work["max"], "work max %.3f ms, the longest Tick %.3f ms" % (work["max"], max(took)))
        print("interval p50: reported %.3f ms, between Ticks %.3f ms" % (interval["p50"], percentile(gaps, 0.5)))
        checks.expect(abs(interval["p50"] - percentile(gaps, 0.5)) <= 1.0 and abs(interval["p50"] - 20.0) <= 1.0,
                      "interval p50 %.3f ms at 50 frames/s, between Ticks %.3f ms" % (interval["p50"], percentile(gaps, 0.5)))
        # Late: more than 30 ms between frame starts. The Ticks start a little after their
        # frames (after the console and the admin socket are served), so their gaps bound the count.
        surely, maybe = sum(g > 32 for g in gaps), sum(g > 28 for g in gaps)
        checks.expect(surely <= status["late_frames"] <= maybe,
                      "%d late frames; gaps between Ticks over 32 ms: %d, over 28 ms: %d" % (status["late_frames"], surely, maybe))
    finally:
        server.stop()


skip_if_unsuitable()
known_tick()
checks.finish()
