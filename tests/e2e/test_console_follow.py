"""End to end: following the console over the admin socket. Two followers and a commanding
client see the same lines, in order and complete; a follower's own commands keep their replies;
a follower that stops reading loses lines and is told how many; a follower stays attached
through a "reset"; a line typed at the server's own console is followed too; a follower that
never reads does not slow the server. Last, the frame rate with eight followers during a
10,000-line flood is measured and printed (a figure, not a timed assertion)."""
import json
import os
import re
import socket
import subprocess
import time

from kvr_e2e import TIME_SCALE, Checks, Install, skip_if_unsuitable, wait_until
from test_admin_socket import Server

checks = Checks()
DROPPED = re.compile(rb"^!(\d+) console lines dropped: ")
FRAME_RATE = 60


class Follower:
    """A raw connection that follows the console and keeps every line it has read."""

    def __init__(self, path, receive_buffer=None):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect(path)
        self.partial = b""
        self.lines = []
        self.ended = False
        self.sock.sendall(b".follow\n")
        self.backlog = self.read_until(lambda line: line == b".")[:-1]

    def read_until(self, predicate, timeout=15):
        """Reads until a line satisfies predicate; returns the lines read meanwhile (with it)."""
        start = len(self.lines)
        deadline = time.monotonic() + timeout
        while not any(predicate(line) for line in self.lines[start:]):
            left = deadline - time.monotonic()
            if left <= 0 or self.ended:
                break
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(1 << 20)
            except socket.timeout:
                break
            if not chunk:
                self.ended = True
                break
            data = self.partial + chunk
            *complete, self.partial = data.split(b"\n")
            self.lines.extend(complete)
        return self.lines[start:]

    def send(self, command):
        self.sock.sendall(command.encode() + b"\n")

    def close(self):
        self.sock.close()


def texts(lines):
    """The console text of the reply lines."""
    return [line[1:] for line in lines if line.startswith(b"|")]


def burst_numbers(lines):
    return [int(m.group(1)) for m in (re.match(rb"^\|burst line (\d+) of ", line) for line in lines) if m]


def dropped_count(lines):
    return sum(int(m.group(1)) for m in (DROPPED.match(line) for line in lines) if m)


def echo(command):
    return b"> %s [admin uid %d]" % (command.encode(), os.getuid())


def followers_see_everything():
    server = Server("--fps", str(FRAME_RATE))
    try:
        server.ctl("burst", "1200")
        first, second = Follower(server.sock), Follower(server.sock)
        expected_backlog = [b"burst line %d of 1200" % i for i in range(200, 1200)]
        for name, follower in (("first", first), ("second", second)):
            checks.expect(texts(follower.backlog) == expected_backlog,
                          "%s follower's backlog: %d lines, from %r to %r" % (
                              name, len(follower.backlog), follower.backlog[:1], follower.backlog[-1:]))

        # A commanding client on a connection of its own, its commands sent in one go.
        commander = server.connect()
        commander.sendall(b"burst 3000\nprint done\n")
        expected = [echo("burst 3000")] + [b"burst line %d of 3000" % i for i in range(3000)] + \
                   [echo("print done"), b"done"]
        for name, follower in (("first", first), ("second", second)):
            seen = texts(follower.read_until(lambda line: line == b"|done"))
            checks.expect(seen == expected, "%s follower saw %d lines, expected %d; first difference at %s" % (
                name, len(seen), len(expected),
                next((i for i, (a, b) in enumerate(zip(seen, expected)) if a != b), min(len(seen), len(expected)))))
        commander.close()

        # A follower's own command: its lines once, as followed lines, and the reply's end.
        first.send("print mine")
        own = first.read_until(lambda line: line == b".")
        checks.expect(own == [b"|" + echo("print mine"), b"|mine", b"."], "own command: %r" % own)
        other = texts(second.read_until(lambda line: line == b"|mine"))
        checks.expect(other == [echo("print mine"), b"mine"], "the other follower saw %r" % other)
        # What was not printed still comes in the reply; a second ".follow" is refused.
        first.send(".status")
        status = first.read_until(lambda line: line == b".")
        checks.expect(len(status) == 2 and json.loads(status[0][1:]).get("run") == 1, "status reply: %r" % status)
        first.send(".follow")
        again = first.read_until(lambda line: line == b".")
        checks.expect(len(again) == 2 and again[0].startswith(b"!"), "second .follow: %r" % again)
        checks.expect(server.install.commands() == ["burst 1200", "burst 3000", "print done", "print mine"],
                      "the mod received %s" % server.install.commands())
        first.close()
        second.close()
    finally:
        server.stop()


def slow_follower_loses_lines():
    server = Server("--fps", str(FRAME_RATE))
    try:
        slow = Follower(server.sock, receive_buffer=4096)
        lines = 50000  # some 1.2 MB: far past the kernel's buffers and the follower's limit
        # From a raw connection that goes at once: a reply that large is more than a client
        # that is not following may have waiting.
        commander = server.connect()
        commander.sendall(b"burst %d\n" % lines)
        commander.close()
        checks.expect(wait_until(lambda: "burst %d" % lines in server.install.commands()),
                      "the flood's command was not run")
        # The frame that prints the flood is long under an emulator: kvrdx-ctl's 5 s limit is
        # for real hardware.
        checks.expect(server.ctl(".status", time_limit=5 * TIME_SCALE).returncode == 0,
                      "the server does not answer beside a slow follower")
        # Reading again, the follower gets what was queued, then how many lines it lost.
        got = slow.read_until(lambda line: DROPPED.match(line) is not None)
        dropped = dropped_count(got)
        numbers = burst_numbers(got)
        checks.expect(dropped > 0, "no drop marker after %d lines (%d read)" % (lines, len(got)))
        echoes = sum(1 for line in got if line == b"|" + echo("burst %d" % lines))
        checks.expect(len(numbers) + echoes + dropped == lines + 1,
                      "%d lines read, %d dropped: %d printed" % (len(numbers) + echoes, dropped, lines + 1))
        checks.expect(numbers == sorted(set(numbers)), "lines out of order or twice")
        # Lines printed from then on arrive.
        server.ctl("print", "after the flood")
        after = texts(slow.read_until(lambda line: line == b"|after the flood", timeout=10))
        checks.expect(after[-1:] == [b"after the flood"], "after the flood the follower got %r" % after[-3:])
        print("slow follower: %d of %d lines read, %d dropped" % (len(numbers), lines, dropped))
        slow.close()
    finally:
        server.stop()


def follower_stays_through_a_reset():
    server = Server("--fps", str(FRAME_RATE))
    try:
        follower = Follower(server.sock)
        follower.send("reset")
        reply = follower.read_until(lambda line: line == b".", timeout=20)
        checks.expect(reply[-1:] == [b"."] and b"|" + echo("reset") in reply,
                      "reset's reply to a follower: %r" % reply)
        checks.expect(not any(line.startswith(b"!") for line in reply), "the restart failed: %r" % reply)
        checks.expect((server.status() or {}).get("run") == 2, "no second run: %s" % server.status())
        server.ctl("print", "after reset")
        seen = texts(follower.read_until(lambda line: line == b"|after reset"))
        checks.expect(seen == [echo("print after reset"), b"after reset"], "after the reset: %r" % seen)
        follower.close()
    finally:
        server.stop()


def console_commands_are_followed():
    """A line typed at the server's own console reaches the followers with its echo, as the
    log shows it."""
    install = Install()
    sock = os.path.join(install.base, "admin.sock")
    proc = subprocess.Popen(install.argv("-n", "--adminsocket", "admin.sock"), cwd=install.base,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        checks.expect(wait_until(lambda: os.path.exists(sock)), "no admin socket")

        follower = Follower(sock)
        proc.stdin.write(b"print typed at the console\n")
        proc.stdin.flush()
        seen = texts(follower.read_until(lambda line: line == b"|typed at the console"))
        checks.expect(seen == [b"> print typed at the console", b"typed at the console"],
                      "a console command's lines as followed: %r" % seen)
        follower.close()
        proc.stdin.write(b"quit\n")
        proc.stdin.close()
        checks.expect(proc.wait(timeout=20) == 0, "the server did not stop on the console's quit")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        install.remove()


def frame_rate(server, seconds, during=None):
    """Frames per second measured from the status over a window, with `during` run at its start."""
    before = server.status()
    t0 = time.monotonic()
    if during:
        during()
    time.sleep(max(0.0, seconds - (time.monotonic() - t0)))
    after = server.status()
    return (after["frames"] - before["frames"]) / (time.monotonic() - t0)


def never_reading_follower_keeps_the_rate():
    server = Server("--quiet", "--fps", str(FRAME_RATE))
    try:
        def flood():
            for _ in range(10):
                server.ctl("burst", "5000")

        wait_until(lambda: server.status()["uptime_s"] >= 1)
        alone = frame_rate(server, 3, flood)
        sleeper = Follower(server.sock, receive_buffer=4096)  # and never reads again
        followed = frame_rate(server, 3, flood)
        ratio = followed / alone
        print("frame rate under a flood: %.1f/s alone, %.1f/s with a follower that never reads (ratio %.3f)" %
              (alone, followed, ratio))
        # A server that waited for the follower would stall outright; the bound is loose so that
        # a loaded machine does not fail it.
        checks.expect(ratio > 0.5, "the follower that never reads slowed the server: ratio %.3f" % ratio)
        checks.expect(server.ctl("print", "still").stdout == "still\n", "the server no longer answers")
        sleeper.close()
    finally:
        server.stop()


def read_flood(follower, lines, last):
    """Reads a follower's share of a flood: until every line has arrived or been counted lost."""
    got = []
    while True:
        more = follower.read_until(lambda line: line.startswith(last) or DROPPED.match(line), timeout=10)
        got += more
        numbers = sum(1 for line in got if line.startswith(b"|Player "))
        if not more or numbers + dropped_count(got) >= lines:
            return numbers, dropped_count(got)


def eight_followers_during_a_flood():
    server = Server("--quiet", "--buffer-ticks", "--fps", str(FRAME_RATE))
    try:
        followers = [Follower(server.sock) for _ in range(8)]
        time.sleep(1)  # a second of frames before the flood, for its frame rate to show
        # The flood's own frame takes some 50 ms on real hardware and seconds under an emulator;
        # the window is long enough for frames after it either way.
        lines, window = 10000, 3.0 * TIME_SCALE
        t0 = time.monotonic()
        followers[0].send("timedburst %d" % lines)
        last = b"|Player %d joined" % (lines - 1)
        results = []
        for follower in followers:
            numbers, dropped = read_flood(follower, lines, last)
            results.append((numbers, dropped))
            checks.expect(numbers + dropped == lines,
                          "a follower read %d lines and lost %d of %d" % (numbers, dropped, lines))
        time.sleep(max(0.0, window - (time.monotonic() - t0)))
        followers[0].send("quit")
        server.proc.wait(timeout=20)
        # The mod kept its Ticks' times in memory and wrote them at its shutdown.
        ticks = [int(m.group(1)) / 1e6 for m in (re.match(r"Tick \d+ t=(\d+)", line)
                                                  for line in server.install.record_lines()) if m]
        in_window = [t for t in ticks if t0 <= t < t0 + window]
        # The interval that ends in the window counts, though the Tick before it came earlier.
        gaps = [b - a for a, b in zip(ticks, ticks[1:]) if t0 <= b < t0 + window]
        fps = len(in_window) / window
        timed = [line for line in server.install.record_lines() if line.startswith("timedburst")]
        print("eight followers, %d-line flood: %.1f frames/s in the %.0f s from the flood, limit %d (ratio %.3f), "
              "longest frame interval %.1f ms; lines read/lost per follower %s; %s" % (
                  lines, fps, window, FRAME_RATE, fps / FRAME_RATE, 1000 * max(gaps or [0]), results,
                  timed[-1:] or "no timing record"))
        checks.expect(len(in_window) > 0, "no frames recorded in the flood's window")
        for follower in followers:
            follower.close()
    finally:
        server.stop()


def main():
    skip_if_unsuitable()
    followers_see_everything()
    slow_follower_loses_lines()
    follower_stays_through_a_reset()
    console_commands_are_followed()
    never_reading_follower_keeps_the_rate()
    eight_followers_during_a_flood()
    checks.finish()


if __name__ == "__main__":
    main()
