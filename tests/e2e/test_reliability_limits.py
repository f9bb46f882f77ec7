"""Process limits an operator's box may impose: a descriptor limit of 64 (also with most of it
already taken by descriptors the server inherited), and a base directory in which the crash
dump directory cannot be created. The server must start, take commands, restart and stop as
usual, with the crash handler installed, and print nothing beyond its banner.

The tests may run as root, for whom a mode-0555 directory is still writable. Two ways round
that: the read-only case starts the server with the capabilities that bypass file
permissions removed from its bounding set (setpriv), so the mode bits bind it like any user;
the other case makes the dump directory's name a regular file, where mkdir fails whoever
asks."""
import os
import resource
import shutil
import stat
import subprocess
import tempfile

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

BANNER = b"KVR:ORBA Server for KVR:DX\n\n"
INPUT = b"say one\nreset\nsay two\nquit\n"
FAST_FRAMES = ["--sleep", "1", "--max-sleep", "1", "--pending-work"]
DROP_FILE_OVERRIDES = ["setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"]
IS_ROOT = os.geteuid() == 0


def fd_limit(limit, inherited=0):
    """Sets RLIMIT_NOFILE in the child; `inherited` descriptors stay open across exec."""
    def apply():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return apply, inherited


def read_only_tree(install):
    for path in (install.mod_directory, os.path.dirname(install.mod_directory), install.base):
        os.chmod(path, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)


def dumps_is_a_file(install):
    with open(os.path.join(install.mod_directory, "dumps"), "w") as f:
        f.write("not a directory\n")


cases = [
    # (what, prepare the installation, limit in the child, wrapper, dump directory expected)
    ("descriptor limit 64", None, fd_limit(64), [], True),
    ("descriptor limit 64, 56 of them inherited", None, fd_limit(64, inherited=56), [], True),
    ("read-only base and mod directories", read_only_tree, None, DROP_FILE_OVERRIDES if IS_ROOT else [], False),
    ("dump directory name taken by a file", dumps_is_a_file, None, [], False),
]

env = dict(os.environ, LANG="C.UTF-8", LC_ALL="")
for what, prepare, limit, wrapper, dumps_expected in cases:
    print("case: " + what)
    if wrapper and shutil.which(wrapper[0]) is None:
        print("  not run: %s is not installed" % wrapper[0])
        continue
    install = kvr_e2e.Install()
    install.mod_directory = os.path.join(install.base, "mods", "dozidudize")
    # The record lives outside the installation, which may be read-only.
    record_dir = tempfile.mkdtemp(prefix="kvr-e2e-record-")
    install.record = os.path.join(record_dir, "record.txt")
    held = []
    try:
        if prepare:
            prepare(install)
        preexec, inherited = limit if limit else (None, 0)
        held = [os.open(os.devnull, os.O_RDONLY) for _ in range(inherited)]
        result = subprocess.run(wrapper + install.argv("-n", mod_options=FAST_FRAMES), input=INPUT,
                                cwd=install.base, env=env, capture_output=True, timeout=120,
                                preexec_fn=preexec, pass_fds=held)
        checks.expect(result.returncode == 0, "%s: exit code %d (stderr %r)"
                      % (what, result.returncode, result.stderr[-500:]))
        checks.expect(install.commands() == ["say one", "say two"], "%s: commands %r" % (what, install.commands()))
        lifecycle = [l for l in install.record_lines() if l.startswith("Initialize argc") or l == "Shutdown"]
        checks.expect(len(lifecycle) == 4, "%s: lifecycle %r" % (what, lifecycle))
        checks.expect(result.stdout == BANNER * 2, "%s: stdout %r" % (what, result.stdout[-500:]))
        # A read-only base has no room for the server log: one line says so, nothing else.
        stderr = b"".join(l for l in result.stderr.splitlines(True)
                          if not (prepare is read_only_tree and l.startswith(b"The server log ")))
        checks.expect(stderr == b"", "%s: stderr %r" % (what, result.stderr[-500:]))
        dumps = os.path.join(install.mod_directory, "dumps")
        checks.expect(os.path.isdir(dumps) == dumps_expected, "%s: dump directory %s"
                      % (what, "missing" if dumps_expected else "created"))
    finally:
        for fd in held:
            os.close(fd)
        for root, dirs, _ in os.walk(install.base):
            for d in dirs:
                os.chmod(os.path.join(root, d), stat.S_IRWXU)
        os.chmod(install.base, stat.S_IRWXU)
        install.remove()
        shutil.rmtree(record_dir, ignore_errors=True)

checks.finish()
