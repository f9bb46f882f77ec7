"""End to end: kvrdx-ctl attach in a real terminal (tmux) against a real server. The recent
lines and the prompt appear; another client's output lands above the line being typed without
disturbing it, a line wrapped over two rows included; Home, End, Ctrl-U and Ctrl-R edit and
search; the history survives into the next session, in its file under the state folder; a
"reset" keeps the session; "quit" and Ctrl-D end it with status 0; and an escape sequence from
the server reaches the screen only as visible text. Without a terminal, attach reads commands
from its input."""
import os
import shutil
import subprocess
import tempfile

from kvr_e2e import Checks, Tmux, skip_if_unsuitable, wait_until
from test_admin_socket import Server

checks = Checks()
PROMPT = "kvrdx> "


def prompt_row(screen):
    """The row of the last prompt, or None."""
    rows = [i for i, line in enumerate(screen) if line.startswith(PROMPT.rstrip())]
    return rows[-1] if rows else None


def attach(server, home, status_file):
    command = "%s %s attach; echo \"exit=$?\" > %s" % (server.ctl_path, server.sock, status_file)
    return Tmux(command, env={"HOME": home, "TERM": "xterm"})


def exit_status(status_file):
    if not wait_until(lambda: os.path.exists(status_file) and open(status_file).read().endswith("\n"), timeout=10):
        return None
    return open(status_file).read().strip()


def editing_and_history():
    server = Server()
    home = tempfile.mkdtemp(prefix="kvr-attach-home-")
    status_file = os.path.join(home, "status")
    try:
        server.ctl("print", "before attaching")
        with attach(server, home, status_file) as term:
            ok = checks.expect(term.wait_for(lambda s: prompt_row(s) is not None and "before attaching" in s),
                               "no recent lines and prompt")
            # Typed, not yet entered, while another client's output arrives.
            term.type("print typed")
            term.wait_for(lambda s: (PROMPT + "print typed") in s)
            server.ctl("print", "from elsewhere \x1b[31mred")  # refused: a control character
            server.ctl("print", "from elsewhere")
            ok &= checks.expect(term.wait_for(lambda s: "from elsewhere" in s and
                                              s[prompt_row(s)] == PROMPT + "print typed"),
                                "output above the prompt garbled the line")
            x, y = term.cursor()
            ok &= checks.expect((x, y) == (len(PROMPT + "print typed"), prompt_row(term.screen())),
                                "cursor at %s after the output" % ((x, y),))
            # Home and End, then Enter: the edited line is run.
            term.send("Home")
            term.type("X")
            term.send("End")
            term.type("Y")
            term.send("Enter")
            ok &= checks.expect(term.wait_for(lambda s: any(l.endswith("> Xprint typedY [admin uid %d]" % os.getuid())
                                                            for l in s)), "Home/End edit not run as typed")
            # Ctrl-U drops the line typed so far.
            term.type("garbage")
            term.send("C-u")
            term.type("print second")
            term.send("Enter")
            ok &= checks.expect(term.wait_for(lambda s: "second" in s and prompt_row(s) is not None and
                                              s[prompt_row(s)] == PROMPT.rstrip()), "Ctrl-U: line not cleared")
            # Ctrl-R finds an earlier line; Enter runs it.
            term.send("C-r")
            term.type("typedY")
            term.send("Enter")
            ok &= checks.expect(term.wait_for(lambda s: sum(1 for l in s if "Xprint typedY [admin uid" in l) == 2),
                                "Ctrl-R did not run the earlier line")
            # A reset keeps the session.
            term.type("reset")
            term.send("Enter")
            ok &= checks.expect(term.wait_for(lambda s: any("the server has restarted" in l for l in s), timeout=20),
                                "no note of the restart")
            ok &= checks.expect(wait_until(lambda: (server.status() or {}).get("run") == 2), "no second run")
            server.ctl("print", "after reset")
            ok &= checks.expect(term.wait_for(lambda s: "after reset" in s), "detached by the reset")
            term.send("C-d")
            code = exit_status(status_file)
            ok &= checks.expect(code == "exit=0", "Ctrl-D: %s" % code)
            if not ok:
                term.dump()
        commands = server.install.commands()
        checks.expect(commands[:4] == ["print before attaching", "print from elsewhere", "Xprint typedY",
                                       "print second"] and commands[4:5] == ["Xprint typedY"],
                      "the mod received %s" % commands)

        history = os.path.join(home, ".local", "state", "kvrdx", "ctl_history")
        checks.expect(os.path.isfile(history), "no history file at %s" % history)
        # The next session finds the last line with Up, and ends with "quit".
        os.remove(status_file)
        with attach(server, home, status_file) as term:
            term.wait_for(lambda s: prompt_row(s) is not None)
            term.send("Up")
            ok = checks.expect(term.wait_for(lambda s: s[prompt_row(s)] == PROMPT + "reset"),
                               "history of the last session not recalled")
            term.send("C-u")
            term.type("quit")
            term.send("Enter")
            code = exit_status(status_file)
            ok &= checks.expect(code == "exit=0", "quit: %s" % code)
            if not ok:
                term.dump()
        checks.expect(server.proc.wait(timeout=20) == 0, "the server did not stop on quit")
    finally:
        server.stop()
        shutil.rmtree(home, ignore_errors=True)


def escapes_stay_visible():
    # The mod prints a colour sequence and a screen-clearing one at its start; the console
    # keeps them in its recent lines.
    server = Server("--print", "esc:\x1b[31mred\x1b[2J\u00e9")
    home = tempfile.mkdtemp(prefix="kvr-attach-home-")
    try:
        with attach(server, home, os.path.join(home, "status")) as term:
            shown = term.wait_for(lambda s: prompt_row(s) is not None and any("esc:" in l for l in s))
            line = next((l for l in term.screen() if "esc:" in l), "")
            ok = checks.expect(shown and line == "esc:\\x1b[31mred\\x1b[2J\u00e9",
                               "the server's escapes reached the terminal: %r" % line)
            colours = "".join(term.colour_screen())
            ok &= checks.expect("\x1b[31m" not in colours, "red text on the screen")
            if not ok:
                term.dump()
            term.send("C-d")
    finally:
        server.stop()
        shutil.rmtree(home, ignore_errors=True)


def wrapped_line_stays_whole():
    """An input line wider than the terminal takes two rows; output arriving meanwhile goes
    above both, and leaves no stale copy of the first row behind."""
    server = Server()
    home = tempfile.mkdtemp(prefix="kvr-attach-home-")
    try:
        with attach(server, home, os.path.join(home, "status")) as term:
            term.wait_for(lambda s: prompt_row(s) is not None)
            typed = "print " + "w" * 90 + "END"
            term.type(typed)
            term.wait_for(lambda s: any(l.endswith("END") for l in s))
            term.send("Left")  # the cursor on the second row, not at the end
            for text in ("outside one", "outside two"):
                server.ctl("print", text)
            screen = term.wait_for(lambda s: "outside two" in s)
            screen = term.screen()
            prompts = [l for l in screen if l.startswith(PROMPT.rstrip())]
            row = prompt_row(screen)
            ok = checks.expect(screen and len(prompts) == 1 and screen[row] + screen[row + 1] == PROMPT + typed and
                               row > screen.index("outside two"),
                               "a wrapped input line was garbled by output above it")
            ok &= checks.expect(term.cursor() == ((len(PROMPT + typed) - 1) % term.width, row + 1),
                                "cursor at %s" % (term.cursor(),))
            if not ok:
                term.dump()
            term.send("C-d")
    finally:
        server.stop()
        shutil.rmtree(home, ignore_errors=True)


def without_a_terminal():
    server = Server()
    try:
        result = server.ctl("attach", stdin="print piped\nquit\n")
        checks.expect(result.returncode == 0, "piped attach: %d %r" % (result.returncode, result.stderr))
        checks.expect("> print piped [admin uid %d]\npiped\n" % os.getuid() in result.stdout,
                      "piped attach printed %r" % result.stdout)
        checks.expect(server.proc.wait(timeout=20) == 0, "the server did not stop on the piped quit")
    finally:
        server.stop()


def main():
    skip_if_unsuitable(need_tmux=True)
    editing_and_history()
    escapes_stay_visible()
    wrapped_line_stays_whole()
    without_a_terminal()
    checks.finish()


if __name__ == "__main__":
    main()
