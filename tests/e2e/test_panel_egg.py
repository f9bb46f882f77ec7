"""The game-server panel egg (packaging/panel/egg-kvrdx.json): the fields the panel requires,
variables whose defaults pass their own rules, and its startup command run the way the panel's
daemon runs it: in a pseudo-terminal without a window size, TERM=xterm, the variables in the
environment. The test waits for the line the egg calls "done", types a command and the egg's
stop command, and expects the command's answer, the mod's Shutdown and exit code 0.

Without arguments the startup command runs on this machine, with the installation's folders
mapped to the staged build. With --image IMAGE it runs in that container image as the panel's
daemon starts it (no arguments, STARTUP in the environment, its own user, the server folder
mounted at /home/container)."""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KVR_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import kvr_e2e  # noqa: E402

EGG = os.path.join(SOURCE, "packaging", "panel", "egg-kvrdx.json")
# What the panel's daemon sets for every server, beside the egg's own variables.
DAEMON_VARIABLES = {"SERVER_PORT", "SERVER_IP", "SERVER_MEMORY", "TZ", "P_SERVER_UUID", "P_SERVER_LOCATION"}
PANEL_UID = 988  # the daemon's default user for the servers it runs
checks = kvr_e2e.Checks()


def check_rules(value, rules):
    """Whether value passes the panel's validation rules of the kinds the egg uses."""
    for rule in rules.split("|"):
        name, _, argument = rule.partition(":")
        if name == "required" and value == "":
            return False
        if name == "integer" and not re.fullmatch(r"-?[0-9]+", value):
            return False
        if name == "between":
            low, high = (int(x) for x in argument.split(","))
            if not low <= int(value) <= high:
                return False
        if name not in ("required", "integer", "between", "nullable", "string"):
            return False
    return True


def check_fields(egg):
    """The fields the panel reads when it imports an egg and when it starts a server."""
    checks.expect(egg.get("meta", {}).get("version") == "PTDL_v2", "meta.version: %r" % egg.get("meta"))
    for key in ("name", "author", "description", "startup"):
        checks.expect(isinstance(egg.get(key), str) and egg[key], "no %s" % key)
    checks.expect(re.fullmatch(r"[^@\s]+@[^@\s]+", egg.get("author", "")), "author is not an address")
    images = egg.get("docker_images", {})
    checks.expect(isinstance(images, dict) and images and all(isinstance(v, str) and v for v in images.values()),
                  "docker_images: %r" % images)
    config = egg.get("config", {})
    # The panel keeps these three as JSON text inside the JSON.
    for key in ("files", "startup", "logs"):
        try:
            checks.expect(isinstance(json.loads(config.get(key, "")), dict), "config.%s is not an object" % key)
        except ValueError:
            checks.expect(False, "config.%s is not JSON text: %r" % (key, config.get(key)))
    checks.expect(config.get("stop") == "quit", "config.stop: %r" % config.get("stop"))
    installation = egg.get("scripts", {}).get("installation", {})
    for key in ("script", "container", "entrypoint"):
        checks.expect(isinstance(installation.get(key), str) and installation[key], "installation.%s" % key)

    variables = egg.get("variables", [])
    names = set()
    for variable in variables:
        name = variable.get("env_variable", "")
        names.add(name)
        checks.expect(re.fullmatch(r"[A-Z][A-Z0-9_]*", name), "variable name %r" % name)
        for key, kind in (("name", str), ("description", str), ("default_value", str), ("rules", str),
                          ("field_type", str), ("user_viewable", bool), ("user_editable", bool)):
            checks.expect(isinstance(variable.get(key), kind), "%s: %s is not a %s" % (name, key, kind.__name__))
        checks.expect(check_rules(variable.get("default_value", ""), variable.get("rules", "")),
                      "%s: the default %r breaks its rules %r" % (name, variable.get("default_value"),
                                                                   variable.get("rules")))
    startup = egg.get("startup", "")
    used = set(re.findall(r"{{([A-Za-z_][A-Za-z0-9_]*)}}", startup))
    checks.expect(used <= names | DAEMON_VARIABLES, "the startup command uses unknown variables %s" % (used - names -
                                                                                                    DAEMON_VARIABLES))
    for option, variable in (("--port", "SERVER_PORT"), ("--maxplayers", "MAX_PLAYERS")):
        checks.expect("%s {{%s}}" % (option, variable) in startup, "the startup command has no %s {{%s}}" %
                      (option, variable))
    checks.expect(" -n " in startup and " --adminsocket " in startup,
                  "the startup command asks for neither the plain console nor the admin socket")


def read_available(master, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def run_like_the_panel(argv, env, egg, port, players, cwd=None, own_errors=False, when_done=None):
    """Starts argv on a 0 x 0 pseudo-terminal, waits for the done line, calls when_done, types
    the stop command; checks the lines and the exit code. With own_errors the starting
    program's own standard error is left out of what the terminal shows (the container's output
    reaches the terminal through its standard output)."""
    done = json.loads(egg["config"]["startup"])["done"]
    master, slave = os.openpty()
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL if own_errors else slave,
                            env=env, cwd=cwd, start_new_session=True)
    os.close(slave)
    try:
        shown = b""
        deadline = time.monotonic() + 30 * kvr_e2e.TIME_SCALE
        # The daemon matches the done text in each console line as it arrives.
        while time.monotonic() < deadline and not any(done in l for l in shown.decode("utf-8", "replace")
                                                      .split("\r\n")[:-1]):
            shown += read_available(master, 0.1)
            if proc.poll() is not None:
                break
        checks.expect(done.encode() in shown, "no done line %r in %r" % (done, shown[-500:]))
        if when_done:
            when_done()
        # A command beyond ASCII, typed as an operator types it in the panel's console.
        os.write(master, "say gr\u00fc\u00df dich\n".encode())
        wait_until_shown = time.monotonic() + 10 * kvr_e2e.TIME_SCALE
        while b"[server] gr" not in shown and time.monotonic() < wait_until_shown:
            shown += read_available(master, 0.1)
        os.write(master, egg["config"]["stop"].encode() + b"\n")
        try:
            proc.wait(timeout=30 * kvr_e2e.TIME_SCALE)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shown += read_available(master, 0.5)
    finally:
        os.close(master)
    text = shown.decode("utf-8", "replace")
    lines = text.split("\r\n")
    checks.expect(proc.returncode == 0, "exit code %r:\n%s" % (proc.returncode, text))
    checks.expect("\x1b" not in text and "\r" not in text.replace("\r\n", ""), "not clean lines: %r" % text)
    checks.expect(any(l.startswith("dozidudize: up on port %d for %d players" % (port, players)) for l in lines),
                  "the port and player variables did not reach the mod: %r" % lines)
    checks.expect("[server] gr\u00fc\u00df dich" in lines, "the typed command lost its characters: %r" % [
        l for l in lines if l.startswith("[server]")])
    checks.expect(any(l.startswith("dozidudize: shut down after ") for l in lines),
                  "the mod's Shutdown did not finish after %r: %r" % (egg["config"]["stop"], lines[-4:]))
    return text


def on_this_machine(egg):
    work = tempfile.mkdtemp(prefix="kvr-egg-")
    try:
        # The installation's folders, as the package lays them out, from the staged build.
        lib = os.path.join(work, "lib")
        home = os.path.join(work, "home")
        dist = os.environ["KVR_DIST_DIR"]
        os.makedirs(os.path.join(lib, "arm64"))
        os.makedirs(home)
        shutil.copy2(os.path.join(dist, "launcher"), lib)
        for name in ("core.so", "net.so", "xmll.so", "dozidudize.so"):
            shutil.copy2(os.path.join(dist, "arm64", name), os.path.join(lib, "arm64"))
        shutil.copy2(os.path.join(SOURCE, "packaging", "prepare-instance"), lib)
        startup = egg["startup"].replace("/usr/lib/kvrdx", lib).replace("/home/container", home)
        # The image's entry script turns {{NAME}} into the variable's value in the same way.
        command = re.sub(r"{{([A-Za-z_][A-Za-z0-9_]*)}}", r"${\1}", startup)
        # The image sets LANG; here the environment has to.
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="", SERVER_PORT="27100",
                   **{v["env_variable"]: v["default_value"] for v in egg["variables"]})
        run_like_the_panel(["sh", "-c", command], env, egg, 27100, int(env["MAX_PLAYERS"]), cwd=home)
        checks.expect(os.path.islink(os.path.join(home, "arm64")) and os.path.isdir(os.path.join(home, "logs")),
                      "the startup command did not prepare the server folder")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def in_the_image(egg, image):
    work = tempfile.mkdtemp(prefix="kvr-egg-")
    name = "kvrdx-egg-%d" % os.getpid()
    try:
        os.chmod(work, 0o755)
        home = os.path.join(work, "home")
        os.makedirs(home)
        os.chown(home, PANEL_UID, PANEL_UID)
        players = egg["variables"][0]["default_value"]
        env = {"STARTUP": egg["startup"], "SERVER_PORT": "27200", "TZ": "UTC",
               **{v["env_variable"]: v["default_value"] for v in egg["variables"]}}
        argv = ["podman", "--runtime", "runc", "run", "--rm", "-t", "-i", "--network", "none",
                "--ulimit", "nofile=20000:20000", "--ulimit", "nproc=32768:32768",
                "--user", "%d:%d" % (PANEL_UID, PANEL_UID), "-w", "/home/container",
                "-v", "%s:/home/container" % home,
                "--name", name]
        for key, value in env.items():
            argv += ["-e", "%s=%s" % (key, value)]

        def healthy():
            # The image's health check finds the socket the egg's startup command names.
            check = subprocess.run(["timeout", "30", "podman", "--runtime", "runc", "healthcheck", "run", name],
                                   capture_output=True, text=True)
            checks.expect(check.returncode == 0, "the health check under the panel: %d %r" % (
                check.returncode, check.stdout + check.stderr))

        # podman's own complaints (no systemd for its health check timers) are not the server's.
        run_like_the_panel(argv + [image], dict(os.environ, TERM="xterm"), egg, 27200, int(players), own_errors=True,
                           when_done=healthy)
        checks.expect(os.path.exists(os.path.join(home, "logs", "server.log")), "no server log in the server folder")
    finally:
        subprocess.run(["podman", "--runtime", "runc", "rm", "-f", "-t", "0", name], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    with open(EGG, encoding="utf-8") as f:
        egg = json.load(f)
    check_fields(egg)
    if len(sys.argv) == 3 and sys.argv[1] == "--image":
        in_the_image(egg, sys.argv[2])
    else:
        kvr_e2e.skip_if_unsuitable()
        on_this_machine(egg)
    checks.finish()


if __name__ == "__main__":
    main()
