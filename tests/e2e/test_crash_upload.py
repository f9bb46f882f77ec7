"""kvrdx-crash upload against a loopback collector: a crash's dump arrives byte for byte with
the form fields, its id is recorded and the dump moved, a second upload sends nothing; two
crashes go out in order; a collector that fails (500, 413, no answer, nothing listening)
leaves the dump queued with exit 1 and a reason, and a later upload sends it; a world-readable
configuration is refused; and the key in the collector's URL appears in no output at all."""
import gzip
import os
import re
import subprocess

import crash_collector
import crash_e2e
import kvr_e2e

crash_e2e.skip_if_unsuitable(under_asan=True)
checks = kvr_e2e.Checks()
TOOL = os.path.join(os.environ["KVR_DIST_DIR"], "kvrdx-crash")
# Looks like a collector key; it must never be shown.
SECRET = "f3a9c1d07be24e5a9d6c0e1f2a3b4c5d"
everything = []  # every line the program wrote, and the files it wrote, for the secret check


def run_tool(*args, cwd=None):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    result = subprocess.run([TOOL, *args], capture_output=True, text=True, errors="replace", timeout=60,
                            cwd=cwd, env=env)
    everything.extend([result.stdout, result.stderr])
    return result


def write_config(install, url, mode=0o600, **extra):
    write_config.count += 1
    path = os.path.join(install.base, "crash-upload-%d.conf" % write_config.count)
    lines = ["# the test's collector", "url=" + url, "product=KVR-DX-Test"]
    lines += ["%s=%s" % (k.replace("_", "-"), v) for k, v in extra.items()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, mode)
    return path


write_config.count = 0


def crash(install, kind="segv"):
    before = set(queued(install))
    run = crash_e2e.Crash(install, stdin=b"crash %s\n" % kind.encode())
    new = sorted(set(queued(install)) - before)
    checks.expect(len(new) == 1, "crash %s left %r (%s)" % (kind, new, run.describe()))
    return new[0] if new else None


def queued(install):
    return [n for n in crash_e2e.listing(install) or [] if n.endswith(".dmp")]


def uploaded(install):
    try:
        return sorted(os.listdir(os.path.join(crash_e2e.dump_folder(install), "uploaded")))
    except FileNotFoundError:
        return []


def upload_log(install):
    try:
        return crash_e2e.read(os.path.join(crash_e2e.dump_folder(install), "uploaded.log"))
    except FileNotFoundError:
        return ""


def upload(install, config):
    return run_tool("upload", "--config", config, crash_e2e.dump_folder(install))


install = crash_e2e.new_install()
collectors = []
try:
    folder = crash_e2e.dump_folder(install)

    print("case: one crash, Socorro's answer")
    socorro = crash_collector.Collector("socorro")
    collectors.append(socorro)
    config = write_config(install, socorro.url("/submit?token=" + SECRET))
    name = crash(install, "segv")
    with open(os.path.join(folder, name), "rb") as f:
        original = f.read()
    result = upload(install, config)
    checks.expect(result.returncode == 0, "upload: exit %d, %r" % (result.returncode, result.stderr))
    if checks.expect(len(socorro.uploads) == 1, "the collector got %d uploads" % len(socorro.uploads)):
        got = socorro.uploads[0]
        checks.expect(got.path == "/submit" and got.query.get("token") == [SECRET], "posted to %r %r"
                      % (got.path, got.query))
        filename, data = got.files.get("upload_file_minidump", (None, b""))
        checks.expect(filename == name and data == original,
                      "the dump arrived as %r, %d bytes, identical: %s" % (filename, len(data), data == original))
        received = os.path.join(install.base, "received.dmp")
        with open(received, "wb") as f:
            f.write(data)
        walk = crash_e2e.stackwalk(received)
        checks.expect(crash_e2e.crash_reason(walk) == "SIGSEGV" and
                      crash_e2e.crashed_thread_frames(walk)[:3] ==
                      crash_e2e.crashed_thread_frames(crash_e2e.stackwalk(os.path.join(folder, "uploaded", name)))[:3]
                      and crash_e2e.crashed_thread_frames(walk), "the received dump reads as %r" % walk[:300])
        fields = got.fields
        checks.expect(fields.get("prod") == "KVR-DX-Test" and fields.get("ver") == "1.5.9"
                      and re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                                       fields.get("guid", "")) and re.fullmatch(r"\d+", fields.get("ptime", "")),
                      "form fields %r" % fields)
        checks.expect(sorted(got.files) == ["upload_file_minidump"], "file parts %r" % sorted(got.files))
        checks.expect("sent to http://127.0.0.1:%d: id %s" % (socorro.port, got.answer_id) in result.stdout,
                      "the upload said %r" % result.stdout)
        checks.expect(re.search(r"^\S+ \S+ uploaded/%s %s$" % (re.escape(name), re.escape(got.answer_id)), upload_log(install),
                                re.M), "uploaded.log holds %r" % upload_log(install))
    checks.expect(queued(install) == [] and uploaded(install) == [name],
                  "after the upload: queued %r, uploaded %r" % (queued(install), uploaded(install)))
    listing = run_tool("list", folder)
    print(listing.stdout, end="")
    checks.expect(socorro.uploads and re.search(r"SIGSEGV\s+dozidudize\.so\s+uploaded %s\s+uploaded/%s$"
                                                % (re.escape(socorro.uploads[0].answer_id), re.escape(name)),
                                                listing.stdout, re.M), "list shows %r" % listing.stdout)
    again = upload(install, config)
    checks.expect(again.returncode == 0 and len(socorro.uploads) == 1 and "No dump waits" in again.stdout,
                  "a second upload: exit %d, %d uploads, %r" % (again.returncode, len(socorro.uploads), again.stdout))

    missing = run_tool("upload", "--config", config,
                       os.path.join(install.base, "no-dumps-yet"))
    checks.expect(missing.returncode == 0 and "No dump waits" in missing.stdout,
                  "a folder no crash has made yet: exit %d, %r" % (missing.returncode, missing.stderr))

    print("case: failing collectors keep the dump queued")
    name = crash(install, "abort")
    failing = crash_collector.Collector("error")
    too_large = crash_collector.Collector("too-large")
    silent = crash_collector.Collector("silent")
    collectors += [failing, too_large, silent]
    cases = [
        # (what, url, reason in the message)
        ("500", failing.url("/api/7/minidump/?sentry_key=" + SECRET), r"answer 500: collector fault"),
        ("413", too_large.url("/api/7/minidump/?sentry_key=" + SECRET), r"too large for that collector"),
        ("no answer", silent.url("/api/7/minidump/?sentry_key=" + SECRET), r"no answer in time"),
        ("closed port", "http://127.0.0.1:%d/%s/minidump" % (crash_collector.closed_port(), SECRET),
         r"(?i)connect"),
    ]
    for what, url, reason in cases:
        log_before = upload_log(install)
        result = upload(install, write_config(install, url, timeout=2, connect_timeout=2))
        checks.expect(result.returncode == 1 and re.search(reason, result.stderr) and "stays queued" in result.stderr,
                      "%s: exit %d, %r" % (what, result.returncode, result.stderr))
        checks.expect(queued(install) == [name] and upload_log(install) == log_before,
                      "%s: queued %r, log %r" % (what, queued(install), upload_log(install)))
    result = upload(install, config)
    checks.expect(result.returncode == 0 and len(socorro.uploads) == 2 and queued(install) == []
                  and socorro.uploads[-1].files["upload_file_minidump"][0] == name,
                  "the later upload: exit %d, %r, queued %r" % (result.returncode, result.stderr, queued(install)))
    # Within one minute the server gives the new dump the name of the one sent before; the
    # earlier upload's copy stays whole beside it.
    kept = uploaded(install)
    checks.expect(len(kept) == 2, "uploaded/ holds %r after two kept uploads" % kept)
    with open(os.path.join(folder, "uploaded", kept[0]), "rb") as f:
        checks.expect(f.read() == original, "the first upload's kept dump %s changed" % kept[0])

    print("case: two crashes, one upload, Sentry's answer, gzip, logs attached, nothing kept")
    sentry = crash_collector.Collector("sentry")
    collectors.append(sentry)
    first, second = crash(install, "segv"), crash(install, "abort")
    # A server log longer than what is attached: only its last 200 lines go.
    server_log_path = os.path.join(install.base, "logs", "server.log")
    with open(server_log_path, "rb") as f:
        log_text = f.read()
    with open(server_log_path, "wb") as f:
        f.write(b"".join(b"filler line %d\n" % i for i in range(300)) + log_text)
    log_tail = (b"".join(b"filler line %d\n" % i for i in range(300)) + log_text).splitlines()[-200:]
    sentry_config = write_config(install, sentry.url("/api/7/minidump/?sentry_key=" + SECRET), gzip="yes",
                                 attach_log="yes", keep="no",
                                 fields="sentry[release]=kvrdx@1.5.9 sentry[environment]=test")
    result = upload(install, sentry_config)
    checks.expect(result.returncode == 0, "upload: exit %d, %r" % (result.returncode, result.stderr))
    names = [u.files.get("upload_file_minidump", ("?",))[0] for u in sentry.uploads]
    checks.expect(names == [first, second], "sent %r, expected %r in that order" % (names, [first, second]))
    for got in sentry.uploads:
        checks.expect(got.headers.get("Content-Encoding") == "gzip" and gzip.decompress(got.raw),
                      "not gzip: %r" % got.headers)
        checks.expect(got.fields.get("sentry[release]") == "kvrdx@1.5.9"
                      and got.fields.get("sentry[environment]") == "test", "fields %r" % got.fields)
        crash_log = got.files.get("crash_log", (None, b""))
        checks.expect(crash_e2e.LOG_NAME.match(crash_log[0] or "") and
                      crash_e2e.split_reports(crash_log[1].decode("utf-8", "replace")),
                      "crash log part %r" % (crash_log[0],))
        server_log = got.files.get("server_log", (None, b""))[1].splitlines()
        checks.expect(server_log == log_tail and any(l.endswith(b"crash dump: " + os.path.join(
                      folder, got.files["upload_file_minidump"][0]).encode()) for l in server_log),
                      "server log part: %d lines, ends %r" % (len(server_log), server_log[-1:]))
        checks.expect(got.answer_id in upload_log(install), "id %s not recorded" % got.answer_id)
    checks.expect(queued(install) == [] and uploaded(install) == kept,
                  "keep=no left %r, uploaded %r" % (queued(install), uploaded(install)))

    print("case: a configuration others may read")
    name = crash(install, "segv")
    count = len(socorro.uploads)
    result = upload(install, write_config(install, socorro.url("/submit?token=" + SECRET), mode=0o644))
    checks.expect(result.returncode == 1 and "readable by everyone" in result.stderr and len(socorro.uploads) == count
                  and queued(install) == [name], "world-readable: exit %d, %r" % (result.returncode, result.stderr))

    print("case: the key is never shown")
    everything.append(upload_log(install))
    leaks = [t for t in everything if SECRET in t]
    checks.expect(not leaks, "the key appears in %r" % leaks[:2])
    print("collector record of the first upload: %r" % (socorro.uploads[0].fields if socorro.uploads else None))
finally:
    for c in collectors:
        c.close()
    install.remove()

checks.finish()
