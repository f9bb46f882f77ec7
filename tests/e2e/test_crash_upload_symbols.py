"""kvrdx-crash upload-symbols: every symbol file below a folder reaches a loopback symbol server
in Breakpad's upload form, its fields taken from the file's MODULE line; a server that answers
500 makes the command exit 1 naming the file, and a key in the URL is never shown."""
import os
import shutil
import subprocess
import tempfile

import crash_collector
import kvr_e2e

kvr_e2e.skip_if_unsuitable()
checks = kvr_e2e.Checks()
TOOL = os.path.join(os.environ["KVR_DIST_DIR"], "kvrdx-crash")
SECRET = "5e8b1f0c2d7a4e9b8c3f6a1d0e2b4c7f"
env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}

# Two symbol files of our own making, in the layout the build stages: <name>/<id>/<name>.sym.
folder = tempfile.mkdtemp(prefix="kvr-e2e-syms-")
files = {"core.so": ("Linux", "x86_64", "0A1B2C3D4E5F60718293A4B5C6D7E8F90", "core.so"),
         "launcher": ("Linux", "arm64", "11223344556677889900AABBCCDDEEFF0", "launcher")}
texts = {}
for name, (os_name, cpu, ident, code) in files.items():
    os.makedirs(os.path.join(folder, name, ident))
    texts[name] = "MODULE %s %s %s %s\nFILE 0 /src/%s.cpp\nFUNC 10 4 0 Example%s\n10 4 3 0\n" % (
        os_name, cpu, ident, code, name, len(name))
    with open(os.path.join(folder, name, ident, name + ".sym"), "w") as f:
        f.write(texts[name])
with open(os.path.join(folder, "notes.txt"), "w") as f:
    f.write("not a symbol file\n")

server = crash_collector.Collector("plain")
failing = crash_collector.Collector("error")
outputs = []
try:
    result = subprocess.run([TOOL, "upload-symbols", folder, "--url", server.url("/symbols?key=" + SECRET)],
                            capture_output=True, text=True, timeout=60, env=env)
    outputs += [result.stdout, result.stderr]
    checks.expect(result.returncode == 0, "upload-symbols: exit %d, %r" % (result.returncode, result.stderr))
    got = {u.files.get("symbol_file", ("?",))[0]: u for u in server.uploads}
    checks.expect(sorted(got) == ["core.so.sym", "launcher.sym"], "the server got %r" % sorted(got))
    for name, (os_name, cpu, ident, code) in files.items():
        upload = got.get(name + ".sym")
        if not upload:
            continue
        checks.expect(upload.fields == {"os": os_name, "cpu": cpu, "debug_file": code, "debug_identifier": ident,
                                        "code_file": code, "version": "1.5.9"}, "%s: fields %r" % (name, upload.fields))
        checks.expect(upload.files["symbol_file"][1].decode() == texts[name], "%s: the file changed" % name)
        checks.expect("%s/%s sent to http://127.0.0.1:%d" % (code, ident, server.port) in result.stdout,
                      "%s: output %r" % (name, result.stdout))

    result = subprocess.run([TOOL, "upload-symbols", folder, "--url", failing.url("/symbols?key=" + SECRET)],
                            capture_output=True, text=True, timeout=60, env=env)
    outputs += [result.stdout, result.stderr]
    checks.expect(result.returncode == 1 and "not sent to http://127.0.0.1:%d: answer 500" % failing.port in result.stderr,
                  "against a failing server: exit %d, %r" % (result.returncode, result.stderr))
    result = subprocess.run([TOOL, "upload-symbols", folder], capture_output=True, text=True, timeout=60, env=env)
    checks.expect(result.returncode == 2, "without --url: exit %d" % result.returncode)
    checks.expect(not any(SECRET in o for o in outputs), "the key was shown: %r" % outputs)
finally:
    server.close()
    failing.close()
    shutil.rmtree(folder, ignore_errors=True)

checks.finish()
