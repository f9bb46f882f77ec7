"""A dump folder replaced by a link, by an unprivileged user who owns the base directory, against
a server running as root: planted before the start or swapped in while the server runs, the
crash writes nothing through the link (no dump, no report files in its target), the crash line
on standard error says why, and the server still dies of its crash signal. An untouched folder
still gets its dump."""
import os
import shutil
import signal
import subprocess
import tempfile

import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(under_asan=True)
if os.geteuid() != 0:
    kvr_e2e.skip("needs root: the server must run as root and the attacker as another user")
if shutil.which("setpriv") is None:
    kvr_e2e.skip("setpriv is not installed")
checks = kvr_e2e.Checks()
ATTACKER = 64123


def as_attacker(script, cwd):
    subprocess.run(["setpriv", "--reuid=%d" % ATTACKER, "--regid=%d" % ATTACKER, "--clear-groups", "sh", "-ec",
                    script], cwd=cwd, check=True, capture_output=True, timeout=10)


def chown_tree(path):
    for folder, names, files in os.walk(path):
        os.chown(folder, ATTACKER, ATTACKER)
        for name in names + files:
            os.lchown(os.path.join(folder, name), ATTACKER, ATTACKER)


CASES = [
    # (what, planted before the start, swapped in while running)
    ("planted before the start", "mkdir -p mods/dozidudize; rm -rf mods/dozidudize/dumps;"
                                 " ln -s {victim} mods/dozidudize/dumps", None),
    ("swapped in while running", None, "mv mods/dozidudize/dumps mods/dozidudize/dumps.old;"
                                 " ln -s {victim} mods/dozidudize/dumps"),
    ("a linked mod folder", "mv mods/dozidudize mods.old; ln -s {victim} mods/dozidudize", None),
    ("no link", None, None),
]
for what, before, during in CASES:
    install = crash_e2e.new_install()
    victim = tempfile.mkdtemp(prefix="kvr-victim-")
    os.chmod(victim, 0o700)
    try:
        chown_tree(install.base)
        os.chmod(install.base, 0o755)
        if before:
            as_attacker(before.format(victim=victim), install.base)
        proc = subprocess.Popen(install.argv("-n"), cwd=install.base, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            checks.expect(kvr_e2e.wait_until(lambda: "tick 3" in install.record_lines(), timeout=15),
                          "%s: the server did not start" % what)
            if during:
                as_attacker(during.format(victim=victim), install.base)
            out, err = proc.communicate(b"crash segv\n", timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        checks.expect(proc.returncode == -signal.SIGSEGV, "%s: return code %s" % (what, proc.returncode))
        if before or during:
            checks.expect(os.listdir(victim) == [], "%s: written through the link: %r" % (what, os.listdir(victim)))
            checks.expect(b"a symbolic link is in the way of the dump folder" in err,
                          "%s: no crash line saying why: %r" % (what, err[-400:]))
        else:
            checks.expect(any(crash_e2e.DUMP_NAME.match(n) for n in crash_e2e.listing(install) or []),
                          "%s: no dump: %r" % (what, crash_e2e.listing(install)))
        print("%s: return code %s, target holds %r" % (what, proc.returncode, sorted(os.listdir(victim))))
    finally:
        install.remove()
        shutil.rmtree(victim, ignore_errors=True)

checks.finish()
