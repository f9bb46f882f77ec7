"""Command flood: 2,000 lines of random length (0 to 300 bytes) on the plain console's standard
input, a third each printable ASCII, printable multi-byte UTF-8, and raw random bytes (invalid
UTF-8, control characters, carriage returns, deletes, NULs). The server must come through it
without a fault (this test earns most of its keep in the sanitizer build), hand the mod every
printable line exactly (cut to the 254-character line cap), and still stop on "quit".

The frame pause is shortened to 1 ms: the console reads one key per frame, so even then the
flood takes a few minutes. KVR_FLOOD_LINES sends fewer lines (or more) where a processor is
much slower, as in a full-system emulator."""
import os
import random
import subprocess
import tempfile

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

SEED = 20261215
LINES = int(os.environ.get("KVR_FLOOD_LINES") or 2000)
MAX_BYTES = 300
LINE_CAP = 254
FAST_FRAMES = ["--sleep", "1", "--max-sleep", "1", "--pending-work"]
SERVER_COMMANDS = {"quit", "exit", "reset"}
REFUSAL = b"The entered line was not run: it holds bytes that are not characters in the locale's character set (UTF-8)."
# Multi-byte characters of two, three and four bytes; none of them a control character.
WIDE_POOL = "\u00e9\u00df\u00f1\u03a9\u0436\u05d0\u20ac\u4e2d\u8a9e\uac00\U0001f600\U0001d11e"

rng = random.Random(SEED)


def printable_ascii(size):
    return "".join(chr(rng.randint(0x20, 0x7E)) for _ in range(size))


def printable_utf8(size):
    text, used = [], 0
    while True:
        ch = rng.choice(WIDE_POOL) if rng.random() < 0.5 else chr(rng.randint(0x20, 0x7E))
        width = len(ch.encode("utf-8"))
        if used + width > size:
            return "".join(text)
        text.append(ch)
        used += width


def raw_bytes(size):
    # Everything but the line feed that ends the line; control bytes are made more frequent
    # than chance would have them, so escapes, DEL and CR turn up in most lines.
    out = bytearray()
    for _ in range(size):
        if rng.random() < 0.15:
            out.append(rng.choice([0x00, 0x01, 0x07, 0x08, 0x09, 0x0D, 0x1B, 0x7F, 0x85, 0x9B]))
        else:
            out.append(rng.choice([b for b in range(256) if b != 0x0A]))
    return bytes(out)


# Each entry: (bytes sent without the line feed, expected command text or None for raw lines).
lines = []
while len(lines) < LINES:
    size = rng.randint(0, MAX_BYTES)
    kind = rng.randrange(3)
    if kind == 2:
        lines.append((raw_bytes(size), None))
        continue
    text = printable_ascii(size) if kind == 0 else printable_utf8(size)
    if text.lower() in SERVER_COMMANDS:
        continue
    lines.append((text.encode("utf-8"), text[:LINE_CAP]))

stdin = b"".join(sent + b"\n" for sent, _ in lines) + b"quit\n"

install = kvr_e2e.Install()
try:
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        server = subprocess.Popen(install.argv("-n", mod_options=FAST_FRAMES), cwd=install.base, env=env,
                                  stdin=subprocess.PIPE, stdout=out, stderr=err)
        try:
            server.communicate(stdin, timeout=1500)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()

    # The record is split on line feeds only: a command may hold characters that Python's
    # splitlines would also break at (U+2028 from the raw bytes, for one).
    with open(install.record, "rb") as f:
        received = [line[len(b"ExecuteCommand ["):-1].decode("utf-8", "replace")
                    for line in f.read().split(b"\n")
                    if line.startswith(b"ExecuteCommand [") and line.endswith(b"]")]

    # Walk the lines in order. A raw line gives the mod at most one command per line end in it
    # (a carriage return ends a line too); a printable line must give exactly its text, next.
    next_command = 0
    raw_allowance = 0
    matched = 0
    expected_lines = [expected for _, expected in lines if expected]
    for sent, expected in lines:
        if expected is None:
            raw_allowance += 1 + sent.count(b"\r")
            continue
        if not expected:
            continue
        window = received[next_command:next_command + raw_allowance + 1]
        if expected in window:
            next_command += window.index(expected) + 1
            matched += 1
        else:
            checks.expect(False, "printable line %r... not received next (got %r...)"
                          % (expected[:40], [w[:40] for w in window]))
            break
        raw_allowance = 0
    checks.expect(len(received) - next_command <= raw_allowance,
                  "%d commands after the last printable line" % (len(received) - next_command))

    long_lines = sum(1 for sent, expected in lines if expected is not None and len(sent.decode("utf-8")) > LINE_CAP)
    print("sent %d lines (%d bytes): %d printable with text, %d of them cut to %d characters, %d raw"
          % (len(lines), len(stdin), len(expected_lines), long_lines, LINE_CAP,
             sum(1 for _, expected in lines if expected is None)))
    print("the mod received %d commands; %d of %d printable lines exactly and in order"
          % (len(received), matched, len(expected_lines)))
    checks.expect(matched == len(expected_lines), "only %d of %d printable lines arrived"
                  % (matched, len(expected_lines)))
    checks.expect(server.returncode == 0, "exit code %d after quit" % server.returncode)
    checks.expect(stderr == b"", "standard error (sanitizer report?): %r" % stderr[-2000:])
    # Besides the banner, standard output holds only the refusals of raw lines whose bytes are
    # not characters: such a line is not run, and the operator is told so, never the mod given
    # a silently shortened command.
    banner = b"KVR:ORBA Server for KVR:DX\n\n"
    checks.expect(stdout.startswith(banner), "standard output: %r" % stdout[:500])
    others = [line for line in stdout[len(banner):].split(b"\n") if line and line != REFUSAL]
    checks.expect(not others, "standard output besides the refusals: %r" % others[:5])
    print("%d raw lines refused on standard output" % stdout.count(REFUSAL))
finally:
    install.remove()

checks.finish()
