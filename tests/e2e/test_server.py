"""End to end through pipes: the real launcher and core with test modules in a temporary
installation. Start-up failures with their messages and results, options without their
values, the order of the calls into the mod, the base directory and the strings handed to
the mod, exit status and restart, and the stop signals."""
import os
import re
import shutil
import signal
import subprocess
import time

from kvr_e2e import Checks, Install, skip_if_unsuitable, wait_until

BANNER = "KVR:ORBA Server for KVR:DX\n\n"
PRESS_Q = "Press Q to shut down the server!\n"
INCOMPATIBLE_TAIL = (PRESS_Q + "\n\n\n(If this is a custom build,\n" + " 1. Update source to latest\n"
                     + " 2. Get latest net module (run install-data)\n"
                     + " 3. Check KVRDX_VERSION_TYPE in version is set correctly)\n")

checks = Checks()


def run(install, *args, stdin=b"", cwd=None, timeout=30):
    return subprocess.run([install.launcher, *args], input=stdin, cwd=cwd or install.base, capture_output=True,
                          timeout=timeout, env=dict(os.environ, KVR_FIXTURE_RECORD=install.record))


def record(install):
    """The record with the base directory written as <base>."""
    return [l.replace(install.base, "<base>") for l in install.record_lines()]


def calls(install):
    """The calls the core made, without the strings the mod records about the interfaces and
    without time stamps."""
    out = []
    for line in record(install):
        if "=" in line and (" " not in line or line.index("=") < line.index(" ")):
            continue
        out.append(re.sub(r" t=\d+", "", line))
    return out


def start_up_failures():
    mod_path = "<base>/arm64/dozidudize.so"
    loader = object()   # marks "a loader message naming this path comes first"
    cases = [
        # name, net, xml, mod, extra args, result, expected output after the banner
        ("no network module", None, "xml_ok", "mod_scripted", [], 1,
         (loader, "<base>/arm64/net.so", "ERROR: Loading network library (net.so) failed!\n" + PRESS_Q)),
        ("incompatible network module", "net_incompatible", "xml_ok", "mod_scripted", [], 2,
         "Network module not compatible! (Expected 0xab, got 0xaa)\n" + INCOMPATIBLE_TAIL),
        ("network module without a check", "net_without_check", "xml_ok", "mod_scripted", [], 2,
         "Network module not compatible! (Expected 0xab, got 0x0)\n" + INCOMPATIBLE_TAIL),
        ("no XML module", "net_compatible", None, "mod_scripted", [], 1,
         (loader, "<base>/arm64/xmll.so", "ERROR: Loading XML library (xmll.so) failed!\n" + PRESS_Q)),
        ("XML module without initialiser", "net_compatible", "xml_without_init", "mod_scripted", [], 2,
         "ERROR: No suitable initialization functions found!\n" + PRESS_Q),
        ("network initialiser fails", "net_init_null", "xml_ok", "mod_scripted", [], 2,
         "ERROR: Initialization functions failed!\n" + PRESS_Q),
        ("no mod library", "net_compatible", "xml_ok", None, [], 3,
         (loader, mod_path, "\nERROR: Loading mod (%s) failed!\n" % mod_path + PRESS_Q)),
        ("mod without InitServer", "net_compatible", "xml_ok", "mod_without_initserver", [], 3,
         "\nERROR: Bad file: %s!\n" % mod_path + PRESS_Q),
        ("InitServer returns null", "net_compatible", "xml_ok", "mod_initserver_null", [], 3,
         "\nERROR: Failed initializing '%s'!\n" % mod_path + PRESS_Q),
        ("mod refuses to start: nothing but the prompt", "net_compatible", "xml_ok", "mod_scripted",
         ["--init-fail", "--exit-status", "9"], 3, PRESS_Q),
    ]
    for name, net, xml, mod, extra, result, expected in cases:
        install = Install(net=net, xml=xml, mod=mod)
        try:
            # A plain console (pipes) returns at once, without waiting for q.
            started = time.monotonic()
            proc = run(install, "--record", install.record, *extra)
            took = time.monotonic() - started
            out = proc.stdout.decode().replace(install.base, "<base>")
            checks.expect(proc.returncode == result, "%s: exit code %d, expected %d" % (name, proc.returncode, result))
            checks.expect(took < 5, "%s: took %.1f s (waited for a key?)" % (name, took))
            if isinstance(expected, tuple):
                _, path, tail = expected
                ok = out.startswith(BANNER) and out.endswith(tail) and path in out[len(BANNER):len(out) - len(tail)]
                checks.expect(ok, "%s: output %r" % (name, out))
            else:
                checks.expect(out == BANNER + expected, "%s: output %r" % (name, out))
        finally:
            install.remove()

    # Silent mode prints no banner, but start-up errors still show.
    install = Install(net="net_incompatible")
    try:
        proc = run(install, "-s")
        out = proc.stdout.decode()
        checks.expect(proc.returncode == 2 and out == "Network module not compatible! (Expected 0xab, got 0xaa)\n"
                      + INCOMPATIBLE_TAIL, "silent mode: %d %r" % (proc.returncode, out))
    finally:
        install.remove()

    # A refused Initialize: its Shutdown ran exactly once.
    install = Install()
    try:
        run(install, "--record", install.record, "--init-fail")
        checks.expect(calls(install).count("Shutdown") == 1 and calls(install)[-1] == "Shutdown",
                      "refused Initialize: calls %r" % calls(install))
    finally:
        install.remove()


def options_without_values():
    """An option that takes a value but is followed by nothing, or by a token starting with "-",
    ends the run with 4 and one line before anything starts: no module, no log, no pid file, no
    socket, no dump folder, and no file named after the next option."""
    cases = [
        (["--logfile", "-s"], "Option --logfile needs a value\n"),
        (["--pidfile", "--adminsocket", "a.sock"], "Option --pidfile needs a value\n"),
        (["--logfile"], "Option --logfile needs a value\n"),
        (["-d", "--logsize", "-1"], "Option --logsize needs a value\n"),
    ]
    for args, expected in cases:
        name = " ".join(args)
        install = Install()
        try:
            before = set(os.listdir(install.base))
            proc = run(install, "--record", install.record, *args)
            out = proc.stdout.decode()
            checks.expect(proc.returncode == 4, "%s: exit code %d, expected 4" % (name, proc.returncode))
            checks.expect(out == expected, "%s: output %r" % (name, out))
            checks.expect(proc.stderr == b"", "%s: standard error %r" % (name, proc.stderr))
            checks.expect(record(install) == [], "%s: modules were called: %r" % (name, record(install)))
            left = set(os.listdir(install.base)) - before
            checks.expect(not left, "%s: files made: %r" % (name, sorted(left)))
            checks.expect(os.listdir(os.path.join(install.base, "mods", "dozidudize")) == [],
                          "%s: the mod folder got %r" % (name, os.listdir(os.path.join(install.base, "mods", "dozidudize"))))
        finally:
            install.remove()

    # A file whose name starts with "-" is written with its folder in front.
    install = Install()
    try:
        proc = run(install, "--record", install.record, "--logfile", "./-s", "--finish-after", "1")
        checks.expect(proc.returncode == 0, "--logfile ./-s: exit code %d" % proc.returncode)
        checks.expect(os.path.isfile(os.path.join(install.base, "-s")), "--logfile ./-s: no log file named -s")
        checks.expect(proc.stdout.decode().startswith(BANNER), "--logfile ./-s: silent mode %r" % proc.stdout[:80])
    finally:
        install.remove()


def call_order():
    for finish_after in (1, 3):
        install = Install()
        try:
            proc = run(install, "--record", install.record, "--finish-after", str(finish_after), "-x")
            got = calls(install)
            expected = ["CheckCompatibility 171 1", "InitNetServerInterface",
                        "InitXMLInterface <base>/mods/dozidudize", "AttachServer calls=1 server=set",
                        "Initialize argc=6 [%s] [--record] [<base>/record.txt] [--finish-after] [%d] [-x]"
                        % (install.launcher.replace(install.base, "<base>"), finish_after),
                        "Initialize -> 1"]
            for tick in range(1, finish_after + 1):
                expected.append("Tick %d quit=0" % tick)
                expected.append("HasFinished -> %d" % (tick == finish_after))
                expected.append("GetSleepTimes 20 40 0")
                if tick < finish_after:
                    # The pause polls for pending work until 40 ms after its start.
                    while got[len(expected)] == "HasPendingWork -> 0":
                        expected.append("HasPendingWork -> 0")
            # The last frame still pauses before the loop ends.
            while len(expected) < len(got) and got[len(expected)] == "HasPendingWork -> 0":
                expected.append("HasPendingWork -> 0")
            expected.append("Shutdown")
            checks.expect(proc.returncode == 0, "finish after %d: exit code %d" % (finish_after, proc.returncode))
            checks.expect(got == expected, "finish after %d: calls\n%s\nexpected\n%s" % (finish_after, got, expected))
        finally:
            install.remove()


def base_directory_and_strings():
    install = Install()
    elsewhere = Install(net=None, xml=None, mod=None)   # a working directory without modules
    try:
        base = install.base
        forms = [base, base + "/", base + "//", base.replace("/", "\\") + "\\"]
        for form in forms:
            if os.path.exists(install.record):
                os.remove(install.record)
            proc = run(install, "-D", form, "--record", install.record, "--finish-after", "1", cwd=elsewhere.base)
            got = {l.split("=", 1)[0]: l.split("=", 1)[1] for l in record(install) if "=" in l.split(" ")[0]}
            expected = {
                "net": "fixture-net",
                "xml": "<base>/mods/dozidudize",
                "server.moddir": "<base>/mods/dozidudize",
                "server.abs": "<base>/maps/a.map",
                "server.absnull": "<base>/",
                "server.quitpending": "0",
                "server.clear": "0",
                "server.commit": "0",
                "mods.reserved": "0",
                "mods.base": "<base>",
                "mods.moddir": "<base>/mods/dozidudize",
                "mods.modpath": "<base>/mods/dozidudize/maps",
                "mods.modpathslash": "<base>/mods/dozidudize//maps",
                "mods.exitstatus": "0",
            }
            checks.expect(proc.returncode == 0, "-D %r: exit code %d %r" % (form, proc.returncode, proc.stdout))
            checks.expect(got == expected, "-D %r: strings %r" % (form, got))

        # A -D that does not exist, or is a file, leaves no modules to load: result 1.
        afile = os.path.join(elsewhere.base, "a-file")
        open(afile, "w").close()
        for form in (os.path.join(elsewhere.base, "missing"), afile, ""):
            proc = run(install, "-D", form, cwd=elsewhere.base)
            out = proc.stdout.decode()
            checks.expect(proc.returncode == 1 and out.endswith(
                "ERROR: Loading network library (net.so) failed!\n" + PRESS_Q), "-D %r: %d %r" % (form, proc.returncode, out))
    finally:
        install.remove()
        elsewhere.remove()


def exit_status_restart_and_commands():
    # The mod's exit status is the exit code of a normal stop; a failure's result wins over it.
    install = Install()
    try:
        proc = run(install, "--exit-status", "7", "--finish-after", "1")
        checks.expect(proc.returncode == 7, "exit status 7: exit code %d" % proc.returncode)
        # An empty argument anywhere is harmless.
        proc = run(install, "", "--finish-after", "1", "")
        checks.expect(proc.returncode == 0, "empty arguments: exit code %d %r" % (proc.returncode, proc.stdout))
    finally:
        install.remove()

    # Typed commands: exit status set in the first run survives "reset"; "quit" ends the second.
    install = Install()
    try:
        proc = run(install, "--record", install.record, "--quiet", stdin=b"exitcode 7\nsay h\xc3\xa9\nreset\nquit\n")
        got = calls(install)
        checks.expect(proc.returncode == 7, "reset: exit code %d" % proc.returncode)
        checks.expect(got.count("InitNetServerInterface") == 2 and got.count("Shutdown") == 2
                      and got.count("AttachServer calls=1 server=set") == 2, "reset: calls %r" % got)
        commands = [l for l in got if l.startswith("ExecuteCommand")]
        checks.expect(commands == ["ExecuteCommand [exitcode 7]", "ExecuteCommand [say h\u00e9]"],
                      "reset: commands %r" % commands)
        statuses = [l for l in record(install) if l.startswith("mods.exitstatus=")]
        checks.expect(statuses == ["mods.exitstatus=0", "mods.exitstatus=7"], "reset: exit status per run %r" % statuses)
        # IsQuitPending turns true in the frame in which the command is entered.
        runs = "\n".join(got).split("Initialize -> 1")
        for index, part in enumerate(runs[1:], 1):
            run_ticks = [l for l in part.split("\n") if l.startswith("Tick")]
            flags = [l.endswith("quit=1") for l in run_ticks]
            checks.expect(run_ticks and flags[-1] and not any(flags[:-1]),
                          "run %d: quit flag per tick %r" % (index, flags))
    finally:
        install.remove()


def stop_signals():
    cases = [("SIGTERM", signal.SIGTERM, []), ("SIGINT", signal.SIGINT, []), ("SIGHUP", signal.SIGHUP, []),
             ("SIGTERM with exit status", signal.SIGTERM, ["--exit-status", "5"])]
    for name, signum, extra in cases:
        install = Install()
        try:
            proc = subprocess.Popen([install.launcher, "--record", install.record, "--quiet", *extra], cwd=install.base,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            running = wait_until(lambda: "Tick 3" in " ".join(install.record_lines()), 10)
            checks.expect(running, "%s: the server did not run" % name)
            sent = time.monotonic()
            proc.send_signal(signum)
            try:
                proc.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
            took = time.monotonic() - sent
            expected_code = 5 if extra else 0
            checks.expect(proc.returncode == expected_code, "%s: exit code %d" % (name, proc.returncode))
            checks.expect(took < 2, "%s: took %.3f s to stop" % (name, took))
            got = calls(install)
            checks.expect(got[-1:] == ["Shutdown"] and got.count("Shutdown") == 1, "%s: calls end %r" % (name, got[-3:]))
        finally:
            install.remove()

    # A second SIGINT a second or more after the first stop signal, while the mod's Shutdown
    # hangs, ends the process at once with 128 + 2 and says so.
    install = Install()
    try:
        proc = subprocess.Popen([install.launcher, "--record", install.record, "--quiet", "--shutdown-delay", "10000"],
                                cwd=install.base, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_until(lambda: "Tick 2" in " ".join(install.record_lines()), 10)
        proc.send_signal(signal.SIGTERM)
        stopping = wait_until(lambda: "Shutdown begins" in install.record_lines(), 5)
        checks.expect(stopping, "second signal: Shutdown did not begin")
        time.sleep(1.1)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        try:
            _, err = proc.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        took = time.monotonic() - sent
        checks.expect(proc.returncode == 128 + signal.SIGINT and took < 2,
                      "second signal: return code %d after %.3f s" % (proc.returncode, took))
        checks.expect(len(err.splitlines()) == 1 and b"SIGINT" in err, "second signal: standard error %r" % err)
    finally:
        install.remove()

    # A closed output pipe cannot kill the server: it prints on and stops normally.
    install = Install()
    try:
        proc = subprocess.Popen([install.launcher, "--record", install.record, "--quiet"], cwd=install.base,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_until(lambda: "Tick 1" in " ".join(install.record_lines()), 10)
        proc.stdout.close()
        proc.stdin.write(b"print one\nprint two\n")
        proc.stdin.flush()
        printed = wait_until(lambda: "ExecuteCommand [print two]" in install.record_lines(), 10)
        time.sleep(0.2)
        checks.expect(printed and proc.poll() is None, "closed pipe: server gone (%r)" % proc.poll())
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=5)
        checks.expect(proc.returncode == 0 and calls(install)[-1:] == ["Shutdown"],
                      "closed pipe: return code %d" % proc.returncode)
    finally:
        install.remove()


def example_modules():
    """The modules an operator runs out of the box: the example mod's options and commands."""
    install = Install(net=None, xml=None, mod=None)
    try:
        dist = os.path.join(os.environ["KVR_DIST_DIR"], "arm64")
        for name in ("net.so", "xmll.so", "dozidudize.so"):
            shutil.copy2(os.path.join(dist, name), os.path.join(install.base, "arm64", name))
        commands = ["help", "status", "say hello there", "say", "fps 60", "status", "fps 0", "fps x", "exitcode 300",
                    "exitcode 4", "bogus", "quit"]
        proc = run(install, "--port", "1234", "--maxplayers", "8",
                   stdin=("\n".join(commands) + "\n").encode())
        out = proc.stdout.decode()
        checks.expect(proc.returncode == 4, "example mod: exit code %d\n%s" % (proc.returncode, out))
        expected_lines = [
            "dozidudize: up on port 1234 for 8 players (mod folder %s/mods/dozidudize)" % install.base,
            "  fps <n>       limit the frame rate to n per second (0: default pacing)",
            "[server] hello there",
            "Usage: say <text>",
            "Frame rate limited to 60 per second",
            "Frame rate: default pacing",
            "Usage: fps <n>, n from 0 (default pacing) to 1000",
            "Usage: exitcode <n>, n from 0 to 255",
            "The server will exit with code 4 when it stops.",
            "Unknown command 'bogus'. Type 'help' for the commands.",
        ]
        lines = out.split("\n")
        for line in expected_lines:
            checks.expect(line in lines, "example mod: no line %r in\n%s" % (line, out))
        statuses = [l for l in lines if l.startswith("Players 0/8, port 1234, up 0:00:0")]
        checks.expect(len(statuses) == 2 and statuses[0].endswith("(default pacing)")
                      and statuses[1].endswith("(limit 60)"), "example mod: status lines %r" % statuses)
        checks.expect(lines[-2].startswith("dozidudize: shut down after "), "example mod: last line %r" % lines[-2:])
    finally:
        install.remove()


def main():
    skip_if_unsuitable()
    example_modules()
    start_up_failures()
    options_without_values()
    call_order()
    base_directory_and_strings()
    exit_status_restart_and_commands()
    stop_signals()
    checks.finish()


if __name__ == "__main__":
    main()
