"""Library files cut short, as an interrupted upload leaves them (the first 3000 bytes): the core
library, either module or the mod. The loader would fault on them; instead the start-up fails
with the path, the reason and the usual failure text, and the run ends with its usual result."""
import os
import subprocess

import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()

BANNER = "KVR:ORBA Server for KVR:DX\n\n"
PRESS_Q = "Press Q to shut down the server!\n"

CASES = [
    # (file cut short, exit code, expected standard output with <base> for the base folder)
    ("arm64/core.so", 1, "./arm64/core.so: file is truncated\nERROR: Could not load ./arm64/core.so\n"
     "* Check installed data files.\nPress enter to continue...\n"),
    ("arm64/net.so", 1, BANNER + "<base>/arm64/net.so: file is truncated\n"
     "ERROR: Loading network library (net.so) failed!\n" + PRESS_Q),
    ("arm64/xmll.so", 1, BANNER + "<base>/arm64/xmll.so: file is truncated\n"
     "ERROR: Loading XML library (xmll.so) failed!\n" + PRESS_Q),
    ("arm64/dozidudize.so", 3, BANNER + "<base>/arm64/dozidudize.so: file is truncated\n"
     "\nERROR: Loading mod (<base>/arm64/dozidudize.so) failed!\n" + PRESS_Q),
]

for name, code, expected in CASES:
    print("case: " + name)
    install = kvr_e2e.Install()
    try:
        path = os.path.join(install.base, name)
        with open(path, "rb") as f:
            head = f.read(3000)
        with open(path, "wb") as f:
            f.write(head)
        try:
            proc = subprocess.run([install.launcher, "-x"], input=b"", cwd=install.base, capture_output=True,
                                  timeout=30)
        except subprocess.TimeoutExpired:
            checks.expect(False, "%s: the server did not end" % name)
            continue
        out = proc.stdout.decode(errors="replace").replace(install.base, "<base>")
        checks.expect(proc.returncode == code, "%s: return code %d, expected %d; stderr %r"
                      % (name, proc.returncode, code, proc.stderr[-300:]))
        checks.expect(out == expected, "%s: output %r, expected %r" % (name, out, expected))
    finally:
        install.remove()

checks.finish()
