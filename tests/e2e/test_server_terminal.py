"""End to end in a real terminal (tmux): after a start-up failure the full-screen console waits
for a lower-case q (but a detached server never does) and leaves the failure's lines on the
terminal; a status text that fills all 80 bytes is
drawn; Ctrl-C stops the server like "quit"."""
import os
import shlex
import time

from kvr_e2e import Checks, Install, Tmux, skip_if_unsuitable, wait_until

checks = Checks()


def shell_command(install, *args):
    """The launcher with its exit code written to a file once it ends. Ctrl-C goes to the
    whole foreground group: the shell traps it so that it lives to write the code (a trapped
    signal is back to its default in the launcher; an ignored one would stay ignored)."""
    argv = " ".join(shlex.quote(a) for a in (install.launcher, *args))
    return "trap : INT; %s; echo $? > %s" % (argv, shlex.quote(os.path.join(install.base, "exit-code")))


def exit_code(install, timeout=5.0):
    path = os.path.join(install.base, "exit-code")
    if not wait_until(lambda: os.path.exists(path) and open(path).read().strip(), timeout):
        return None
    return int(open(path).read())


def waits_for_lower_case_q():
    install = Install(net=None)
    try:
        with Tmux(shell_command(install), cwd=install.base) as term:
            shown = term.wait_for(lambda s: any("Press Q to shut down the server!" in l for l in s))
            if not checks.expect(shown, "failure wait: prompt not shown"):
                term.dump()
            for key in ("Q", "x", "Enter"):
                term.send(key)
            time.sleep(0.5)
            checks.expect(exit_code(install, 0.1) is None, "failure wait: ended without q")
            term.send("q")
            code = exit_code(install)
            if not checks.expect(code == 1, "failure wait: exit code %r after q" % code):
                term.dump()
            # The full-screen console took its screen with it; the terminal shows the reason again.
            reason = ["/arm64/net.so: cannot open shared object file", "ERROR: Loading network library (net.so) failed!",
                      "Press Q to shut down the server!"]
            # The scrollback counts too, and wrapped lines are joined: the path is long.
            def terminal_text():
                return term.tmux("capture-pane", "-p", "-J", "-S", "-200", "-t", "t").stdout
            shown = wait_until(lambda: all(r in terminal_text() for r in reason), timeout=5)
            if not checks.expect(shown, "failure wait: the reason is not on the terminal after q:\n%s" % terminal_text()):
                term.dump()
    finally:
        install.remove()


def full_status_text_and_ctrl_c():
    install = Install()
    try:
        with Tmux(shell_command(install, "--record", install.record, "--quiet", "--status-fill"), cwd=install.base) as term:
            # The fill is 'a'.. with a colour code before every tenth character: the letters
            # that follow the codes are drawn, the codes take no cell.
            expected = "".join(chr(ord("a") + i % 26) for i in range(80) if i % 10 != 0)
            drawn = term.wait_for(lambda s: s[0].startswith(expected[:60]))
            if not checks.expect(drawn, "status fill: status line %r" % term.screen()[0]):
                term.dump()
            checks.expect(wait_until(lambda: "Tick 5" in " ".join(install.record_lines())), "status fill: not running")
            term.send("C-c")
            code = exit_code(install)
            lines = install.record_lines()
            checks.expect(code == 0, "Ctrl-C: exit code %r" % code)
            checks.expect(lines[-1:] == ["Shutdown"], "Ctrl-C: record ends %r" % lines[-2:])
    finally:
        install.remove()


def detached_from_a_terminal():
    """Started with -d from a terminal and failing: the terminal shows why and gets exit code
    1; the detached process does not stay behind waiting for a q that cannot come."""
    install = Install(net=None)
    try:
        with Tmux(shell_command(install, "-d") + "; sleep 30", cwd=install.base) as term:
            code = exit_code(install, 10)
            shown = term.wait_for(lambda s: any("ERROR: Loading network library (net.so) failed!" in l for l in s))
            if not checks.expect(code == 1 and shown, "-d from a terminal: exit code %r" % code):
                term.dump()

            def left_behind():
                found = []
                for pid in filter(str.isdigit, os.listdir("/proc")):
                    try:
                        with open("/proc/%s/cmdline" % pid, "rb") as f:
                            if f.read().split(b"\0")[0] == install.launcher.encode():
                                found.append(pid)
                    except OSError:
                        pass
                return found

            checks.expect(wait_until(lambda: not left_behind(), 5), "-d from a terminal: %r left" % left_behind())
    finally:
        install.remove()


def main():
    skip_if_unsuitable(need_tmux=True)
    waits_for_lower_case_q()
    full_status_text_and_ctrl_c()
    detached_from_a_terminal()
    checks.finish()


if __name__ == "__main__":
    main()
