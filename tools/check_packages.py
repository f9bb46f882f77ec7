"""Checks the Debian packages of one build (build/<preset>/packages): lintian finds no errors,
each package holds the files it must, the server's binaries are stripped and its Depends
come from the shared libraries, systemd accepts the unit, the unit does not restart a start-up
that failed for good and its security exposure is low, systemd-sysusers and the postinst's
useradd fallback both accept the system user, and, on a machine of the packages' own
architecture, the server started by the unit's own ExecStart line from an unpacked package
reports READY to a notify listener, answers kvrdx-ctl and stops cleanly on SIGTERM; the
crash tool's stack walker is the packages' own architecture, the upload units are disabled
until their configuration exists, and kvrdx-crash finds and runs the walker installed with it.

usage: check_packages.py <packages folder>
"""
import glob
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def find_packages(folder):
    found = {}
    for name in ("kvrdx-server", "kvrdx-server-dbgsym", "kvrdx-sdk"):
        paths = glob.glob(os.path.join(folder, name + "_*_*.deb"))
        if not expect(len(paths) == 1, "one %s package in %s, found %s" % (name, folder, paths)):
            sys.exit(1)
        found[name] = paths[0]
    return found


def contents(deb):
    out = run(["dpkg-deb", "-c", deb], check=True).stdout
    return {line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in out.splitlines()}


BINARIES = ["/usr/lib/kvrdx/launcher", "/usr/bin/kvrdx-ctl", "/usr/bin/kvrdx-crash", "/usr/lib/kvrdx/arm64/core.so",
            "/usr/lib/kvrdx/arm64/net.so", "/usr/lib/kvrdx/arm64/xmll.so", "/usr/lib/kvrdx/arm64/dozidudize.so"]

EXPECTED = {
    "kvrdx-server": BINARIES + [
        "/lib/systemd/system/kvrdx@.service", "/lib/systemd/system/kvrdx-crash-upload@.service",
        "/lib/systemd/system/kvrdx-crash-upload@.path", "/usr/lib/kvrdx/minidump_stackwalk",
        "/usr/lib/sysusers.d/kvrdx.conf", "/usr/lib/tmpfiles.d/kvrdx.conf",
        "/etc/logrotate.d/kvrdx-server", "/usr/lib/kvrdx/prepare-instance", "/usr/lib/kvrdx/mods/dozidudize/",
        "/usr/share/doc/kvrdx-server/copyright", "/usr/share/doc/kvrdx-server/changelog.gz",
        "/usr/share/man/man1/kvrdx-ctl.1.gz", "/usr/share/man/man1/kvrdx-crash.1.gz"],
    "kvrdx-server-dbgsym": ["/usr/lib/debug" + b + ".debug" for b in BINARIES],
    "kvrdx-sdk": [
        "/usr/lib/kvrdx-sdk/include/ZodavaRidi.h", "/usr/lib/kvrdx-sdk/include/SString.h",
        "/usr/lib/kvrdx-sdk/include/CServerInterface.h", "/usr/lib/kvrdx-sdk/include/CModInterface.h",
        "/usr/lib/kvrdx-sdk/lib/libZodavaRidi.a", "/usr/lib/kvrdx-sdk/lib/cmake/ZodavaRidi/ZodavaRidiConfig.cmake",
        "/usr/share/doc/kvrdx-sdk/examples/dozidudize/DozidudizeMod.cpp",
        "/usr/share/doc/kvrdx-sdk/examples/dozidudize/CMakeLists.txt"],
}


def check_contents(packages):
    for name, deb in packages.items():
        files = contents(deb)
        for path in EXPECTED[name]:
            expect(path in files, "%s lacks %s" % (name, path))
        # Nothing of the build or staging folders leaks into a package.
        expect(not any("/build/" in f or "/dist/" in f for f in files), "%s holds build paths" % name)
    dbgsym = contents(packages["kvrdx-server-dbgsym"])
    # Everything that installs the crash handler; the two command-line tools do not.
    for binary in BINARIES:
        base = os.path.basename(binary)
        if base in ("kvrdx-ctl", "kvrdx-crash"):
            continue
        pattern = re.compile(r"^/usr/lib/debug/kvrdx/breakpad/%s/[0-9A-F]+/%s\.sym$" % (re.escape(base), re.escape(base)))
        expect(any(pattern.match(f) for f in dbgsym), "kvrdx-server-dbgsym lacks the crash-dump symbols of " + base)
    depends = run(["dpkg-deb", "-f", packages["kvrdx-server"], "Depends"], check=True).stdout
    for library in ("libc6", "libstdc++6", "libncursesw6", "libedit2", "libcurl4"):
        expect(re.search(r"\b%s \(>= " % re.escape(library), depends),
               "kvrdx-server Depends lacks a versioned %s: %s" % (library, depends.strip()))


def check_lintian(packages):
    result = run(["lintian", "--tag-display-limit", "0", *packages.values()])
    print(result.stdout, end="")
    errors = [l for l in result.stdout.splitlines() if l.startswith("E:")]
    expect(not errors, "lintian reports errors: %s" % errors)


def unpack(deb, root):
    run(["dpkg-deb", "-x", deb, root], check=True)


def check_stripped(root):
    for binary in BINARIES:
        sections = run(["readelf", "-S", "-W", root + binary], check=True).stdout
        expect(".debug_info" not in sections, binary + " still carries its debug information")
        expect(".gnu_debuglink" in sections, binary + " has no link to its debug file")


def check_unit(root):
    # systemd resolves the unit's dependencies (sysinit.target, ...) inside the root, so the
    # root gets the host's own units beside the package's.
    for folder in ("/lib/systemd/system", "/usr/lib/systemd/system"):
        if os.path.isdir(folder) and not os.path.islink(folder):
            shutil.copytree(folder, root + folder, dirs_exist_ok=True, symlinks=True)
    result = run(["systemd-analyze", "verify", "--root=" + root, "kvrdx@ci.service",
                  "kvrdx-crash-upload@ci.service", "kvrdx-crash-upload@ci.path"])
    # verify reports many problems as warnings with exit code 0: any output is a finding.
    expect(result.returncode == 0 and not result.stderr.strip() and not result.stdout.strip(),
           "systemd-analyze verify: exit %d\n%s%s" % (result.returncode, result.stdout, result.stderr))


# Exit codes of a start-up that cannot succeed on a second try: a module, the core's libraries or
# the mod failed to load (1, 2, 3), or the start was refused (4, the pid file is held).
CONFIGURATION_FAULTS = {"1", "2", "3", "4"}
MAX_SECURITY_EXPOSURE = 2.0


def check_unit_policy(root):
    """The unit does not restart a start-up that failed for good, and its hardening keeps
    systemd-analyze security's exposure at most MAX_SECURITY_EXPOSURE."""
    prevented = set(" ".join(unit_lines(root, "RestartPreventExitStatus")).split())
    expect(CONFIGURATION_FAULTS <= prevented,
           "RestartPreventExitStatus lacks %s: a broken mod would be restarted in a loop"
           % " ".join(sorted(CONFIGURATION_FAULTS - prevented)))
    result = run(["systemd-analyze", "security", "--offline=yes", "--root=" + root, "--no-pager",
                  "kvrdx@ci.service"])
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", result.stdout)
    if expect(found, "no exposure level from systemd-analyze security:\n%s%s" % (result.stdout, result.stderr)):
        print("systemd-analyze security kvrdx@ci: " + found.group(0).split(": ", 1)[1])
        expect(float(found.group(1)) <= MAX_SECURITY_EXPOSURE,
               "systemd-analyze security kvrdx@ci: exposure %s, more than %.1f"
               % (found.group(1), MAX_SECURITY_EXPOSURE))


ELF_MACHINES = {"amd64": "Advanced Micro Devices X86-64", "arm64": "AArch64"}


def check_crash_tool(deb, root, arch, work):
    """The stack walker is built for the packages' architecture; the upload units wait for
    their configuration and no maintainer script enables them; on the packages' own
    architecture kvrdx-crash finds and runs the walker it is installed with."""
    walker = root + "/usr/lib/kvrdx/minidump_stackwalk"
    header = run(["readelf", "-h", walker]).stdout
    found = re.search(r"Machine:\s+(.+)", header)
    expect(found and found.group(1).strip() == ELF_MACHINES.get(arch),
           "minidump_stackwalk is built for %r, the packages for %s" % (found and found.group(1).strip(), arch))
    with open(root + "/lib/systemd/system/kvrdx-crash-upload@.service") as f:
        expect("ConditionPathExists=/etc/kvrdx/crash-upload.conf" in f.read().splitlines(),
               "kvrdx-crash-upload@.service runs without its configuration")
    with open(root + "/lib/systemd/system/kvrdx-crash-upload@.path") as f:
        expect("PathChanged=/var/lib/kvrdx/%i/mods/dozidudize/dumps/server_pending_upload_filename"
               in f.read().splitlines(), "kvrdx-crash-upload@.path does not watch the upload marker")
    control = os.path.join(work, "control-crash")
    run(["dpkg-deb", "-e", deb, control], check=True)
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(control, script)
        if os.path.exists(path):
            with open(path) as f:
                code = [l for l in f.read().splitlines() if not l.lstrip().startswith("#")]
            expect(not any("kvrdx-crash-upload" in l and re.search(r"\b(enable|start|restart)\b", l) for l in code),
                   "the %s enables or starts the upload units" % script)
    if arch != run(["dpkg", "--print-architecture"]).stdout.strip():
        return
    # Not a dump: the walker, once found and run, reads no crash from it.
    not_a_dump = os.path.join(work, "not-a-dump.dmp")
    with open(not_a_dump, "wb") as f:
        f.write(b"MDMP" + bytes(60))
    shown = run([root + "/usr/bin/kvrdx-crash", "show", not_a_dump])
    expect(shown.returncode == 1 and "minidump_stackwalk found no crash" in shown.stderr,
           "kvrdx-crash show did not run the installed walker: exit %d, %r" % (shown.returncode, shown.stderr))


def useradd_arguments(postinst):
    """The arguments of the postinst's useradd call, continuation lines joined."""
    text = postinst.replace("\\\n", " ")
    for line in text.splitlines():
        if line.strip().startswith("useradd "):
            return shlex.split(line, comments=True)[1:]
    return None


def passwd_entry(folder, name):
    with open(os.path.join(folder, "etc", "passwd")) as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if fields[0] == name:
                return fields
    return None


def check_accounts(deb, root, work):
    """The system user is made as the postinst makes it, by systemd-sysusers from the package's
    sysusers.d file and, without it, by useradd, each into a folder of its own: both accept the
    entry (a ':' in the comment is refused by both) and make the same passwd line."""
    entries = {}
    sysusers = os.path.join(work, "sysusers-root")
    os.makedirs(os.path.join(sysusers, "etc"))
    shutil.copytree(root + "/usr/lib/sysusers.d", sysusers + "/usr/lib/sysusers.d")
    result = run(["systemd-sysusers", "--root=" + sysusers, "kvrdx.conf"])
    if expect(result.returncode == 0 and "not a valid" not in result.stderr,
              "systemd-sysusers refuses the package's kvrdx.conf (exit %d): %s" % (result.returncode, result.stderr)):
        entries["systemd-sysusers"] = passwd_entry(sysusers, "kvrdx")

    control = os.path.join(work, "control")
    run(["dpkg-deb", "-e", deb, control], check=True)
    with open(os.path.join(control, "postinst")) as f:
        arguments = useradd_arguments(f.read())
    if expect(arguments, "the postinst has no useradd fallback"):
        prefix = os.path.join(work, "useradd-root")
        os.makedirs(os.path.join(prefix, "etc"))
        for name in ("passwd", "group", "shadow", "gshadow"):
            open(os.path.join(prefix, "etc", name), "w").close()
        result = run(["useradd", "--prefix", prefix, *arguments])
        if expect(result.returncode == 0, "the postinst's useradd fails (exit %d): %s"
                  % (result.returncode, result.stderr.strip())):
            entries["useradd"] = passwd_entry(prefix, "kvrdx")
    for tool, entry in entries.items():
        expect(entry is not None, "%s made no passwd entry for kvrdx" % tool)
    if len(entries) == 2 and None not in entries.values():
        # uid and gid differ by chance only; name, comment, home and shell must agree.
        sysusers_entry, useradd_entry = (e[:1] + e[4:] for e in entries.values())
        expect(sysusers_entry == useradd_entry, "systemd-sysusers and useradd make different users: %s, %s"
               % (":".join(sysusers_entry), ":".join(useradd_entry)))


def unit_lines(root, key):
    with open(root + "/lib/systemd/system/kvrdx@.service") as f:
        return [l.split("=", 1)[1].strip() for l in f if l.startswith(key + "=")]


def check_run(root, work):
    """Runs the server the way the unit does, with the unit's paths moved into temporary
    folders: READY, an answer to kvrdx-ctl, a clean stop on SIGTERM."""
    state, runtime = os.path.join(work, "state"), os.path.join(work, "run")
    os.makedirs(runtime)

    def localise(text):
        text = text.replace("%i", "ci").replace("/var/lib/kvrdx", state).replace("/run/kvrdx", runtime)
        return re.sub(r"(?<![\w/])/usr/", root + "/usr/", text)

    base = os.path.join(state, "ci")
    os.makedirs(base)
    (pre,) = unit_lines(root, "ExecStartPre")
    # The instance's module folder links to the unpacked modules instead of /usr/lib/kvrdx.
    pre_args = shlex.split(localise(pre)) + [root + "/usr/lib/kvrdx/arm64"]
    result = run(pre_args)
    expect(result.returncode == 0, "ExecStartPre failed: %s" % result.stderr)
    expect(os.path.islink(os.path.join(base, "arm64")), "ExecStartPre made no arm64 link")
    expect(os.path.isdir(os.path.join(base, "mods", "dozidudize")), "ExecStartPre made no mod folder")

    (start,) = unit_lines(root, "ExecStart")
    args = [a for a in shlex.split(localise(start)) if not a.startswith("$")]
    sock = args[args.index("--adminsocket") + 1]
    pidfile = args[args.index("--pidfile") + 1]
    ctl = root + "/usr/bin/kvrdx-ctl"

    notify_path = os.path.join(work, "notify")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(notify_path)
    listener.settimeout(0.2)
    env = dict(os.environ, NOTIFY_SOCKET=notify_path, WATCHDOG_USEC="2000000")
    env.pop("KVRDX_OPTIONS", None)
    with open(os.path.join(work, "server.out"), "wb") as out:
        server = subprocess.Popen(args, cwd=base, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                  env=env)
    messages = []
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any("READY=1" in m for m in messages):
            try:
                messages.append(listener.recv(4096).decode())
            except socket.timeout:
                if server.poll() is not None:
                    break
        expect(any("READY=1" in m for m in messages), "no READY=1 from the server: %s" % messages)
        # The watchdog is asked for 2 s: a ping arrives well within that.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and not any("WATCHDOG=1" in m for m in messages[1:]):
            try:
                messages.append(listener.recv(4096).decode())
            except socket.timeout:
                pass
        expect(any("WATCHDOG=1" in m for m in messages), "no WATCHDOG=1 ping: %s" % messages)

        status = run([ctl, sock, ".status"], timeout=10)
        expect(status.returncode == 0, "kvrdx-ctl .status exit %d: %s" % (status.returncode, status.stderr))
        try:
            reply = json.loads(status.stdout)
            expect(reply["pid"] == server.pid and reply["run"] == 1, "status reply: %s" % reply)
        except (ValueError, KeyError) as e:
            expect(False, "status reply is not the JSON expected (%s): %r" % (e, status.stdout))
        expect(os.path.exists(pidfile) and open(pidfile).read().strip() == str(server.pid),
               "pid file %s does not hold the pid" % pidfile)

        server.send_signal(signal.SIGTERM)
        code = server.wait(timeout=30)
        expect(code == 0, "the server ended with %d after SIGTERM" % code)
        expect(not os.path.exists(sock), "the admin socket outlived the server")
        expect(not os.path.exists(pidfile), "the pid file outlived the server")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        listener.close()
        if failures:
            with open(os.path.join(work, "server.out"), "rb") as f:
                print("---- server output ----\n" + f.read().decode(errors="replace"))


def check_sdk(root, work):
    """The example mod builds against the unpacked SDK."""
    source = root + "/usr/share/doc/kvrdx-sdk/examples/dozidudize"
    build = os.path.join(work, "example-build")
    configure = run(["cmake", "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + root + "/usr/lib/kvrdx-sdk"])
    if expect(configure.returncode == 0, "configuring the example mod failed:\n" + configure.stdout + configure.stderr):
        built = run(["cmake", "--build", build])
        expect(built.returncode == 0 and os.path.exists(os.path.join(build, "dozidudize.so")),
               "building the example mod failed:\n" + built.stdout + built.stderr)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    packages = find_packages(sys.argv[1])
    arch = os.path.basename(packages["kvrdx-server"]).rsplit("_", 1)[1][: -len(".deb")]
    host_arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
    check_lintian(packages)
    check_contents(packages)
    work = tempfile.mkdtemp(prefix="kvr-packages-")
    try:
        root = os.path.join(work, "root")
        for deb in packages.values():
            unpack(deb, root)
        check_stripped(root)
        check_unit(root)
        check_unit_policy(root)
        check_crash_tool(packages["kvrdx-server"], root, arch, work)
        check_accounts(packages["kvrdx-server"], root, work)
        if arch == host_arch:
            check_run(root, work)
            check_sdk(root, work)
        else:
            print("the packages are for %s, this machine is %s: not started" % (arch, host_arch))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d package check(s) failed" % len(failures))
        return 1
    print("packages: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
