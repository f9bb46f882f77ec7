"""What the full-screen console shows, driven in a real terminal (tmux): the log area keeps its
newest lines through resizes, and a terminal that cannot address the cursor gets the plain
console instead of an unreadable screen."""
import os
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


def print_lines(term, install, first, count):
    for i in range(first, first + count):
        term.type("print log line %02d" % i)
        term.send("Enter")
    kvr_e2e.wait_until(lambda: ("print log line %02d" % (first + count - 1)) in install.commands(), 20)


def resize_keeps_newest_lines():
    install = kvr_e2e.Install()
    try:
        with kvr_e2e.Tmux(start_script(install, env={"LANG": "C.UTF-8"}), cwd=install.base) as term:
            if not checks.expect(term.wait_for(lambda s: BANNER in s[1]), "resize: no console"):
                term.dump()
                return
            print_lines(term, install, 1, 30)
            newest = "log line 30"
            checks.expect(term.wait_for(lambda s: newest in s[term.height - 3]), "resize: before, %r" % log_rows(term))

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
                        checks.expect(rows[-2] == newest and rows[-3].endswith("print log line 30")
                                      and rows[-4] == "log line 29",
                                      "resize to %dx%d: log rows %r" % (width, height, rows[-5:]))
                else:
                    term.wait_for(lambda s: len(s) == height, 10)
            # Still working after all that: a new line lands below the kept ones.
            print_lines(term, install, 31, 1)
            shown = term.wait_for(lambda s: s[term.height - 3].rstrip() == "log line 31"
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


def main():
    resize_keeps_newest_lines()
    terminals_without_cursor_addressing()
    checks.finish()


if __name__ == "__main__":
    main()
