"""The full-screen console driven in a real terminal (tmux): the status line and its colour
codes, the echo of entered lines, history with working copies, cursor keys, the line cap,
a resize, a restart, and the terminal handed back in normal mode at the end."""
import os
import shlex

import kvr_e2e

kvr_e2e.skip_if_unsuitable(need_tmux=True)
checks = kvr_e2e.Checks()
BANNER = "KVR:ORBA Server for KVR:DX"
WHITE, BLACK, RED, GREEN = 7, 0, 1, 2


def write_start_script(install, switches, status_printf):
    """A shell script that starts the server, then reports its exit code and the terminal
    modes it left behind, and stays so the screen can be read. The shell traps Ctrl-\\ so that
    it outlives the server (a trapped signal is back to its default in the server)."""
    script = os.path.join(install.base, "start.sh")
    status = '--status "$(printf %s)"' % shlex.quote(status_printf) if status_printf else ""
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                "trap : QUIT\n"
                "./launcher %s --record %s --quiet %s\n"
                "echo \"EXITED $?\"\n"
                "stty -a > stty.txt\n"
                "echo MODES-WRITTEN\n"
                "sleep 600\n" % (" ".join(switches), shlex.quote(install.record), status))
    os.chmod(script, 0o755)
    return script


def input_row(term):
    return term.screen()[term.height - 1].rstrip()


def wait_input(term, text, what):
    ok = term.wait_for(lambda s: s[term.height - 1].rstrip() == text, timeout=10)
    if not checks.expect(ok, "%s: input line %r, expected %r" % (what, input_row(term), text)):
        term.dump()


def wait_commands(install, expected, what, timeout=15):
    ok = kvr_e2e.wait_until(lambda: install.commands() == expected, timeout=timeout)
    checks.expect(ok, "%s: commands %r, expected %r" % (what, [c[:40] for c in install.commands()], expected))


def check_status_colours(term, what):
    cells = kvr_e2e.parse_cells(term.colour_screen()[0])
    text = "".join(c[0] for c in cells)
    checks.expect(text.startswith("AB XY Players: 5"), "%s: status row %r" % (what, text))
    expected = [  # (column, char, fg, bg, bold)
        (0, "A", RED, WHITE, False),      # 0x82: pair 4 for one character
        (1, "B", BLACK, WHITE, False),    # then pair 1 again
        (3, "X", WHITE, WHITE, True),     # 0x80: bold, pair 3
        (4, "Y", GREEN, WHITE, True),     # 0x86: bold, pair 5
        (6, "P", BLACK, WHITE, False),
    ]
    for column, char, fg, bg, bold in expected:
        got = cells[column] if column < len(cells) else None
        checks.expect(got == (char, fg, bg, bold), "%s: status cell %d is %r, expected %r"
                      % (what, column, got, (char, fg, bg, bold)))


def layout_problems(term, status):
    rows = term.colour_screen()
    problems = []
    if len(rows) < term.height:
        return ["the screen has %d rows" % len(rows)]
    last = kvr_e2e.parse_cells(rows[term.height - 1])
    if not (len(last) >= term.width and all(c[2] == GREEN for c in last[:term.width])):
        problems.append("last row is not the input line: %r" % rows[term.height - 1][:120])
    top = kvr_e2e.parse_cells(rows[0])
    if status and not (len(top) >= term.width and all(c[2] == WHITE for c in top[:term.width])):
        problems.append("row 0 is not the status line: %r" % rows[0][:120])
    if not status and any(c[2] == WHITE for c in top):
        problems.append("row 0 has a status background")
    if term.cursor()[1] != term.height - 1:
        problems.append("cursor at %r" % (term.cursor(),))
    return problems


def check_layout(term, what, status=True):
    """Status line on row 0 (status background), input line on the last row (input
    background), cursor on the input line; polled, as a resize takes a frame or two."""
    kvr_e2e.wait_until(lambda: not layout_problems(term, status), timeout=10)
    for problem in layout_problems(term, status):
        checks.expect(False, "%s: %s" % (what, problem))


def check_terminal_restored(term, install, what, code=0):
    ok = term.wait_for(lambda s: any(l.startswith("EXITED %d" % code) for l in s), timeout=15 * kvr_e2e.TIME_SCALE)
    if not checks.expect(ok, "%s: the server did not end with %d" % (what, code)):
        term.dump()
    stty_path = os.path.join(install.base, "stty.txt")
    # The shell says when stty has finished: a file that exists may still be empty.
    term.wait_for(lambda s: any(l.startswith("MODES-WRITTEN") for l in s), timeout=15 * kvr_e2e.TIME_SCALE)
    modes = open(stty_path).read().split() if os.path.exists(stty_path) else []
    for mode in ("icanon", "echo", "icrnl"):
        checks.expect(mode in modes, "%s: terminal mode %s not restored (%s)" % (what, mode, " ".join(modes)))


# The status text: 0x82 'A' 'B' ' ' 0x80 'X' 0x86 'Y' " Players: 5".
STATUS = r"\202AB \200X\206Y Players: 5"
ENV = {"LANG": "C.UTF-8", "TERM": "screen"}

print("scenario: full-screen console with status line")
install = kvr_e2e.Install()
try:
    with kvr_e2e.Tmux(write_start_script(install, [], STATUS), cwd=install.base, env=ENV) as term:
        ready = term.wait_for(lambda s: s[0].startswith("AB XY Players: 5") and BANNER in s[1], timeout=15)
        if not checks.expect(ready, "status line and banner did not appear"):
            term.dump()
        check_status_colours(term, "start")
        check_layout(term, "start")

        term.type("say hello")
        wait_input(term, "say hello", "typing")
        term.send("Enter")
        wait_commands(install, ["say hello"], "enter")
        wait_input(term, "", "after enter")
        checks.expect(term.wait_for(lambda s: "say hello" in [l.rstrip() for l in s[1:-1]]),
                      "the entered line is not echoed into the log area")

        term.type("abc"); term.send("Left"); term.type("x"); term.send("Enter")
        wait_commands(install, ["say hello", "abx"], "left then type")
        term.type("abc"); term.send("Left"); term.send("BSpace")
        wait_input(term, "a", "backspace left of the end: the cut text is gone")
        term.send("Enter")
        wait_commands(install, ["say hello", "abx", "a"], "backspace cuts at the cursor")
        term.type("ab"); term.send("Left", "Left", "Right"); term.type("Z"); term.send("Enter")
        wait_commands(install, ["say hello", "abx", "a", "aZ"], "left, right, type")

        # History [say hello, abx, a, aZ]; a draft survives the trip, edits are working copies.
        term.type("draft")
        term.send("Up"); wait_input(term, "aZ", "up once")
        term.send("Up"); wait_input(term, "a", "up twice")
        term.send("Up"); wait_input(term, "abx", "up three times")
        term.type("y"); wait_input(term, "abxy", "edit a recalled entry")
        term.send("Up"); wait_input(term, "say hello", "up to the oldest")
        term.send("Up"); wait_input(term, "say hello", "up at the oldest does nothing")
        term.send("Down"); wait_input(term, "abxy", "the edit is kept")
        term.send("Down", "Down", "Down"); wait_input(term, "draft", "back to the draft")
        term.send("Enter")
        wait_commands(install, ["say hello", "abx", "a", "aZ", "draft"], "enter the draft")
        term.send("Up", "Up", "Up", "Up"); wait_input(term, "abx", "working copies reset after enter")
        term.send("Down", "Down", "Down", "Down"); wait_input(term, "", "back to an empty line")

        # Keys outside the editor's set insert nothing.
        term.type("k"); term.send("F1", "Home", "End", "PageUp", "DC", "IC"); term.type("m")
        wait_input(term, "km", "function keys")
        term.send("Enter")
        wait_commands(install, ["say hello", "abx", "a", "aZ", "draft", "km"], "function keys ignored")

        term.type("gr\u00fc\u00dfe \u20ac"); term.send("Enter")
        wait_commands(install, ["say hello", "abx", "a", "aZ", "draft", "km", "gr\u00fc\u00dfe \u20ac"], "UTF-8")

        term.type("z" * 300); term.send("Enter")
        ok = kvr_e2e.wait_until(lambda: len(install.commands()) == 8, timeout=40)
        checks.expect(ok and install.commands()[-1] == "z" * 254,
                      "the line cap: last command has %d characters" % len(install.commands()[-1]))

        # A resize lays the windows out again; the typed text stays on the input line.
        term.type("half")
        wait_input(term, "half", "before resize")
        term.resize(60, 20)
        # Sampled as fast as tmux answers while the server lays the screen out again: no frame
        # with the new layout (status background on row 0, input line on the last row) may lack
        # the status text. Such a frame lasts one frame only, so a slower poll finds it only when
        # it happens to land there. (Before the server's first frame tmux shows the old screen
        # cut to size, with a log row on row 0: not a frame of the new layout.)
        def status_missing():
            rows = term.colour_screen()
            if len(rows) < 20:
                return None
            top, last = kvr_e2e.parse_cells(rows[0]), kvr_e2e.parse_cells(rows[19])
            laid_out = all(len(r) >= 60 and all(c[2] == bg for c in r[:60]) for r, bg in ((top, WHITE), (last, GREEN)))
            return laid_out and not "".join(c[0] for c in top).startswith("AB XY Players: 5") and rows[0]
        blank = kvr_e2e.wait_until(status_missing, timeout=0.5 * kvr_e2e.TIME_SCALE, interval=0)
        checks.expect(not blank, "a frame after the resize shows the new layout without the status text: %r" % blank)
        term.wait_for(lambda s: len(s) == 20 and s[19].rstrip() == "half", timeout=10)
        check_layout(term, "after resize")
        wait_input(term, "half", "after resize")
        checks.expect(term.screen()[0].startswith("AB XY Players: 5"), "status line lost in the resize")
        term.type("way"); term.send("Enter")
        wait_commands(install, install.commands()[:8] + ["halfway"], "typing after resize")
        term.type("print from-the-mod"); term.send("Enter")
        ok = term.wait_for(lambda s: any(l.startswith("from-the-mod") for l in s[1:19]), timeout=10)
        if not checks.expect(ok, "a print after the resize is not in the log area"):
            term.dump()
        term.resize(100, 30)
        term.wait_for(lambda s: len(s) == 30, timeout=10)
        check_layout(term, "after growing")

        term.type("QUIT"); term.send("Enter")
        check_terminal_restored(term, install, "quit")
finally:
    install.remove()

print("scenario: no status line (-t), then a restart")
install = kvr_e2e.Install()
try:
    with kvr_e2e.Tmux(write_start_script(install, ["-t"], STATUS), cwd=install.base, env=ENV) as term:
        ready = term.wait_for(lambda s: s[0].startswith(BANNER), timeout=15)
        if not checks.expect(ready, "-t: the banner is not on row 0"):
            term.dump()
        checks.expect(not any("Players" in l for l in term.screen()), "-t: a status text is shown")
        check_layout(term, "-t", status=False)
        term.type("reset"); term.send("Enter")
        restarted = kvr_e2e.wait_until(
            lambda: sum(l.startswith("Initialize argc") for l in install.record_lines()) == 2, timeout=15)
        checks.expect(restarted, "-t: the mod was not started again after reset")
        fresh = term.wait_for(lambda s: s[0].startswith(BANNER) and term.cursor()[1] == term.height - 1, timeout=10)
        checks.expect(fresh, "-t: no fresh console after reset")
        term.type("after reset"); term.send("Enter")
        wait_commands(install, ["after reset"], "-t restart")
        term.type("exit"); term.send("Enter")
        check_terminal_restored(term, install, "exit after restart")
finally:
    install.remove()

# Ctrl-\ (SIGQUIT; the console leaves ISIG on) ends the process by its default action, and the
# terminal still comes back in normal mode: no alternate screen, no keypad mode, no colours.
print("scenario: Ctrl-\\")
install = kvr_e2e.Install()
try:
    # The shell tmux starts is in the same process group: it traps the signal too.
    command = "trap : QUIT; %s %s" % (" ".join("%s=%s" % kv for kv in ENV.items()),
                                      write_start_script(install, [], STATUS))
    with kvr_e2e.Tmux(command, cwd=install.base) as term:
        ready = term.wait_for(lambda s: s[0].startswith("AB XY Players: 5"), timeout=15)
        if not checks.expect(ready, "Ctrl-\\: the console did not come up"):
            term.dump()
        term.send("C-\\")
        check_terminal_restored(term, install, "Ctrl-\\", 128 + 3)
        flags = term.tmux("display-message", "-p", "-t", "t",
                          "#{alternate_on} #{keypad_flag} #{keypad_cursor_flag}").stdout.split()
        checks.expect(flags == ["0", "0", "0"], "Ctrl-\\: alternate screen, keypad, cursor keys %r" % flags)
        exited = [kvr_e2e.parse_cells(l) for l in term.colour_screen() if "EXITED" in l]
        checks.expect(exited and all(c[1] is None and c[2] is None for c in exited[0] if c[0] != " "),
                      "Ctrl-\\: the shell's text after the server is coloured")
finally:
    install.remove()

# A mod that ends the process itself, by exit or by a fatal error: the terminal still comes
# back in normal mode.
for command, switches, code in (("exit 3", [], 3), ("abort", ["-x"], 134)):
    print("scenario: the mod ends the process with %r" % command)
    install = kvr_e2e.Install(mod="mod_console_exit")
    try:
        with kvr_e2e.Tmux(write_start_script(install, switches, None), cwd=install.base, env=ENV) as term:
            ready = term.wait_for(lambda s: s[0].startswith("exit-mod"), timeout=15)
            if not checks.expect(ready, "%s: the console did not come up" % command):
                term.dump()
            term.type(command); term.send("Enter")
            check_terminal_restored(term, install, command, code)
    finally:
        install.remove()

checks.finish()
