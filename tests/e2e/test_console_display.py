"""What the full-screen console shows, driven in a real terminal (tmux): the input line shows
what Enter will send (held text beyond the cursor dimmed, cut text gone, the cursor where the
next character goes, two-cell characters, sideways scrolling), the log area keeps its newest
lines through resizes, and a terminal that cannot address the cursor gets the plain console
instead of an unreadable screen."""
import os
import re
import shlex

import kvr_e2e

kvr_e2e.skip_if_unsuitable(need_tmux=True)
checks = kvr_e2e.Checks()
BANNER = "KVR:ORBA Server for KVR:DX"
FALLBACK = "cannot show the full-screen console; using the plain console."


def start_script(install, switches=(), env=None):
    """Starts the server, reports its exit code and stays, so the screen can be read."""
    script = os.path.join(install.base, "start.sh")
    exports = "".join("export %s=%s\n" % (k, shlex.quote(v)) for k, v in (env or {}).items())
    with open(script, "w") as f:
        f.write("#!/bin/sh\n%s./launcher %s --record %s --quiet\necho \"EXITED $?\"\nsleep 600\n"
                % (exports, " ".join(switches), shlex.quote(install.record)))
    os.chmod(script, 0o755)
    return script


def log_rows(term):
    """The log area: every row but the status line and the input line."""
    return [l.rstrip() for l in term.screen()[1:term.height - 1]]


def resize_keeps_newest_lines():
    install = kvr_e2e.Install()
    try:
        with kvr_e2e.Tmux(start_script(install, env={"LANG": "C.UTF-8"}), cwd=install.base) as term:
            if not checks.expect(term.wait_for(lambda s: BANNER in s[1]), "resize: no console"):
                term.dump()
                return
            # One command prints 30 lines at once (and is echoed above them).
            term.type("burst 30")
            term.send("Enter")
            newest, before = "burst line 29 of 30", "burst line 28 of 30"
            if not checks.expect(term.wait_for(lambda s: s[term.height - 3].rstrip() == newest),
                                 "resize: before, %r" % log_rows(term)):
                term.dump()

            for width, height in ((20, 5), (80, 24), (40, 1), (80, 24)):
                term.resize(width, height)
                # The newest line is the last one above the cursor's row, whatever the size,
                # and the rows above it hold the lines before it.
                if height >= 4:
                    shown = term.wait_for(lambda s: len(s) == height and s[height - 3].rstrip() == newest, 10)
                    if not checks.expect(shown, "resize to %dx%d: newest line not at the bottom" % (width, height)):
                        term.dump()
                    if height == 24:
                        rows = log_rows(term)
                        checks.expect(rows[-1] == "" and rows[-2] == newest and rows[-3] == before
                                      and rows[-22] == "burst line 9 of 30",
                                      "resize to %dx%d: log rows %r" % (width, height, rows[-5:]))
                else:
                    term.wait_for(lambda s: len(s) == height, 10)
            # Shrunk and grown back within one frame: the size ends where it was, so the console
            # library reports no resize, but the terminal has dropped the rows it could not
            # show. Each round must still bring the whole screen back.
            for attempt in range(5):
                term.resize(40, 1)
                term.resize(80, 24)
                shown = term.wait_for(lambda s: len(s) == 24 and s[21].rstrip() == newest, 10)
                if not checks.expect(shown, "shrunk and grown back at once (round %d)" % attempt):
                    term.dump()
                    break
            # Still working after all that: a new line lands below the kept ones.
            term.type("print after")
            term.send("Enter")
            shown = term.wait_for(lambda s: s[term.height - 3].rstrip() == "after"
                                  and s[term.height - 4].rstrip() == "print after"
                                  and s[term.height - 5].rstrip() == newest, 10)
            if not checks.expect(shown, "resize: a line printed afterwards"):
                term.dump()
            term.type("quit")
            term.send("Enter")
            term.wait_for(lambda s: any(l.startswith("EXITED 0") for l in s), 10)
    finally:
        install.remove()


def terminals_without_cursor_addressing():
    for name, term_name in (("dumb terminal", "dumb"), ("unknown terminal", "kvr-no-such-terminal")):
        install = kvr_e2e.Install()
        try:
            env = {"LANG": "C.UTF-8", "TERM": term_name}
            with kvr_e2e.Tmux(start_script(install, env=env), cwd=install.base) as term:
                shown = term.wait_for(lambda s: any(BANNER in l for l in s), 10)
                if not checks.expect(shown, "%s: no fallback line" % name):
                    term.dump()
                # The one fallback line (wrapped by the terminal), then the banner.
                text = "".join(l.rstrip() for l in term.screen())
                line = "The terminal (TERM=%s) %s" % (term_name, FALLBACK)
                checks.expect(text.startswith(line + BANNER), "%s: screen %r" % (name, term.screen()[:4]))
                # The plain console reads lines.
                term.type("say plain")
                term.send("Enter")
                ok = kvr_e2e.wait_until(lambda: install.commands() == ["say plain"], 10)
                checks.expect(ok, "%s: commands %r" % (name, install.commands()))
                term.type("quit")
                term.send("Enter")
                ended = term.wait_for(lambda s: any(l.startswith("EXITED 0") for l in s), 10)
                checks.expect(ended, "%s: did not end" % name)
        finally:
            install.remove()


_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def input_cells(term):
    """The input line as (text, dimmed) runs: the row's characters with the dim attribute
    each is drawn with, trailing blanks dropped."""
    row = term.colour_screen()[term.height - 1]
    chars, dim, pos = [], False, 0
    for m in list(_SGR.finditer(row)) + [None]:
        for ch in row[pos:m.start() if m else len(row)]:
            chars.append((ch, dim))
        if not m:
            break
        pos = m.end()
        for p in (m.group(1).split(";") if m.group(1) else ["0"]):
            if p in ("0", ""):
                dim = False
            elif p == "2":
                dim = True
            elif p == "22":
                dim = False
    while chars and chars[-1][0] == " ":
        chars.pop()
    runs = []
    for ch, d in chars:
        if runs and runs[-1][1] == d:
            runs[-1] = (runs[-1][0] + ch, d)
        else:
            runs.append((ch, d))
    return runs


def expect_input(term, runs, column, what):
    """The input line shows these (text, dimmed) runs and the cursor stands at this column."""
    ok = kvr_e2e.wait_until(lambda: input_cells(term) == runs and term.cursor() == (column, term.height - 1), 10)
    if not checks.expect(ok, "%s: input line %r cursor %r, expected %r at column %d"
                         % (what, input_cells(term), term.cursor(), runs, column)):
        term.dump()


def enter_and_expect(term, install, command, what):
    before = len(install.commands())
    term.send("Enter")
    ok = kvr_e2e.wait_until(lambda: len(install.commands()) > before, 10)
    got = install.commands()[before:] if ok else []
    checks.expect(got == [command], "%s: sent %r, expected %r" % (what, got, command))
    expect_input(term, [], 0, what + ", after Enter")


def input_line_shows_what_is_sent():
    install = kvr_e2e.Install()
    try:
        with kvr_e2e.Tmux(start_script(install, env={"LANG": "C.UTF-8"}), cwd=install.base) as term:
            if not checks.expect(term.wait_for(lambda s: BANNER in s[1]), "input line: no console"):
                term.dump()
                return
            # Backspace left of the end cuts the line there: the cut text leaves the screen.
            term.type("say abcdef")
            term.send("Left", "Left", "Left", "BSpace")
            expect_input(term, [("say ab", False)], 6, "cut")
            enter_and_expect(term, install, "say ab", "cut")

            # Overtyping left of the end: the text beyond the cursor is held, dimmed, not sent.
            term.type("say abcdef")
            term.send("Left", "Left", "Left")
            term.type("X")
            term.send("Right")
            expect_input(term, [("say abcXe", False), ("f", True)], 9, "held beyond the cursor")
            enter_and_expect(term, install, "say abcXe", "held beyond the cursor")

            # Two-cell characters: the cursor moves by their width, Backspace takes them whole.
            term.type("\u4e2d\u6587ab")
            expect_input(term, [("\u4e2d\u6587ab", False)], 6, "two-cell characters")
            term.send("Left", "Left", "Left")
            expect_input(term, [("\u4e2d", False), ("\u6587ab", True)], 2, "left over two-cell characters")
            term.type("X")
            expect_input(term, [("\u4e2dX", False), ("ab", True)], 3, "overtyping a two-cell character")
            term.send("BSpace")
            expect_input(term, [("\u4e2d", False)], 2, "backspace after a two-cell character")
            # Typing over the cut's end joins the cut text on again (reachable with Right, so
            # shown held), as the editor's rules have it.
            term.type("\U0001F600")
            expect_input(term, [("\u4e2d\U0001F600", False), ("ab", True)], 4, "an emoji")
            enter_and_expect(term, install, "\u4e2d\U0001F600", "two-cell characters")

            # A line wider than the window scrolls sideways; the cursor stays on the window and
            # on the character the next key replaces.
            term.resize(20, 5)
            term.wait_for(lambda s: len(s) == 5, 10)
            line = "0123456789abcdefghijABCDEFGHIJ0123456789"
            term.type(line)
            expect_input(term, [(line[-19:], False)], 19, "long line at the end")
            term.send("Left", "Left", "Left", "Left", "Left")
            expect_input(term, [(line[20:35], False), (line[35:], True)], 15, "long line, cursor moved left")
            term.send(*(["Left"] * 30))
            expect_input(term, [(line[:5], False), (line[5:20], True)], 5, "long line, scrolled left")
            term.type("Z")
            expect_input(term, [(line[:5] + "Z", False), (line[6:20], True)], 6, "long line, overtyped")
            enter_and_expect(term, install, line[:5] + "Z", "long line, overtyped")

            # A resize to 20x5 and back keeps the line and the cursor in step.
            term.type(line)
            term.send("Left", "Left")
            term.resize(80, 24)
            term.wait_for(lambda s: len(s) == 24, 10)
            expect_input(term, [(line[:-2], False), (line[-2:], True)], 38, "back to 80x24")
            term.resize(20, 5)
            term.wait_for(lambda s: len(s) == 5, 10)
            expect_input(term, [(line[19:38], False), (line[38], True)], 19, "resized to 20x5")
            term.resize(80, 24)
            term.wait_for(lambda s: len(s) == 24, 10)
            expect_input(term, [(line[:-2], False), (line[-2:], True)], 38, "back to 80x24 again")
            enter_and_expect(term, install, line[:-2], "after the resizes")

            term.type("quit")
            term.send("Enter")
            term.wait_for(lambda s: any(l.startswith("EXITED 0") for l in s), 10)
    finally:
        install.remove()


def main():
    input_line_shows_what_is_sent()
    resize_keeps_newest_lines()
    terminals_without_cursor_addressing()
    checks.finish()


if __name__ == "__main__":
    main()
