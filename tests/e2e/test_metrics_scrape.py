"""End to end: the metrics endpoint of the real server. promtool accepts what GET /metrics
serves; the histograms are well formed (which promtool does not check); ".metrics" answers
the same families; an address other than loopback is refused without --metrics-public; and a
real Prometheus on loopback, scraping every second, finds the server up and reads the
frame-time histogram back: its mean within 1 ms of the mod's known 12 ms Tick."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

from kvr_e2e import Checks, Install, skip, skip_if_unsuitable, wait_until
from kvr_frames import FrameServer

TICK_MS = 12.0
PROMETHEUS = "/usr/bin/prometheus"
checks = Checks()


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode("utf-8")


def samples(text):
    """(name, labels, value) of every sample line."""
    result = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        series, value = line.rsplit(" ", 1)
        name, _, labels = series.partition("{")
        result.append((name, labels.rstrip("}"), float(value)))
    return result


def check_histograms(text, label):
    found = samples(text)
    series = [(name, labels) for name, labels, _ in found]
    checks.expect(len(series) == len(set(series)), "%s: a series appears twice" % label)
    types = [line.split()[2:4] for line in text.splitlines() if line.startswith("# TYPE ")]
    histograms = [name for name, kind in types if kind == "histogram"]
    checks.expect({"kvrdx_frame_work_seconds", "kvrdx_frame_interval_seconds"} <= set(histograms),
                  "%s: histograms %r" % (label, histograms))
    for histogram in histograms:
        buckets = [(labels, value) for name, labels, value in found if name == histogram + "_bucket"]
        bounds = [float(labels.split('le="')[1].split('"')[0].replace("+Inf", "inf")) for labels, _ in buckets]
        counts = [value for _, value in buckets]
        count = [value for name, _, value in found if name == histogram + "_count"]
        checks.expect(bounds and bounds[-1] == float("inf"), "%s: %s ends with +Inf: %r" % (label, histogram, bounds))
        checks.expect(bounds == sorted(bounds) and counts == sorted(counts),
                      "%s: %s buckets cumulative in ascending le: %r %r" % (label, histogram, bounds, counts))
        checks.expect(count and counts and counts[-1] == count[0],
                      "%s: %s +Inf bucket %r equals the count %r" % (label, histogram, counts[-1:], count))


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def query(web, expression):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (web, urllib.parse.urlencode({"query": expression}))
    try:
        answer = json.loads(http_get(url))
    except (OSError, ValueError):
        return None
    result = answer.get("data", {}).get("result", [])
    return float(result[0]["value"][1]) if result else None


def refused_without_public():
    install = Install()
    try:
        result = install.run_piped("-n", "--metrics", "0.0.0.0:0", mod_options=("--finish-after", "3"), timeout=20)
        out = (result.stdout + result.stderr).decode(errors="replace")
        checks.expect(result.returncode == 0, "a refused address does not stop the server: %d %s" % (result.returncode, out))
        checks.expect("--metrics-public" in out and "Metrics served" not in out,
                      "0.0.0.0 without --metrics-public is refused with the reason: %r" % out)
    finally:
        install.remove()


def scrape_and_prometheus():
    server = FrameServer(50, int(TICK_MS * 1000), switches=("--metrics", "127.0.0.1:0"))
    prometheus = None
    data = tempfile.mkdtemp(prefix="kvr-prometheus-")
    try:
        port = server.metrics_port()
        if not checks.expect(port, "the server says where it serves the metrics: %s" % server.output()):
            return
        server.wait_for_frames(20)
        text = http_get("http://127.0.0.1:%d/metrics" % port)
        result = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
        print("promtool check metrics: exit %d %r" % (result.returncode, result.stdout + result.stderr))
        checks.expect(result.returncode == 0, "promtool rejects the metrics: %s" % (result.stdout + result.stderr))
        check_histograms(text, "GET /metrics")
        admin = "\n".join(server.ask(".metrics") or [])
        check_histograms(admin, ".metrics")
        # The loop's figures reach the metrics: commands by source, the state, the admin client.
        value = lambda t, n, l="": next((v for name, labels, v in samples(t) if name == n and labels == l), None)
        before = value(admin, "kvrdx_commands_total", 'source="admin"')
        server.ask("print one")
        server.ask("print two")
        after_text = "\n".join(server.ask(".metrics") or [])
        checks.expect(before is not None and value(after_text, "kvrdx_commands_total", 'source="admin"') == before + 3,
                      "admin commands counted: %r, then %r" % (before, value(after_text, "kvrdx_commands_total", 'source="admin"')))
        checks.expect(value(after_text, "kvrdx_state", 'state="running"') == 1, "state running")
        checks.expect(value(after_text, "kvrdx_admin_clients") == 1, "one admin client while asking")
        checks.expect(value(after_text, "kvrdx_target_frames_per_second") == 50, "target 50 frames/s")
        own = lambda t: {name for name, _, _ in samples(t) if not name.startswith("exposer_")}
        checks.expect(own(text) == own(admin), "the same families by .metrics and HTTP: %r" % (own(text) ^ own(admin)))

        web = free_port()
        config = os.path.join(data, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: kvrdx\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % port)
        with open(os.path.join(data, "prometheus.out"), "wb") as out:
            prometheus = subprocess.Popen([PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(data, "tsdb"),
                                           "--web.listen-address=127.0.0.1:%d" % web], stdout=out, stderr=subprocess.STDOUT)
        started = time.monotonic()
        up = wait_until(lambda: query(web, 'up{job="kvrdx"}') == 1, timeout=20, interval=0.25)
        print("Prometheus up == 1 after %.1f s" % (time.monotonic() - started))
        if not checks.expect(up, "Prometheus never saw the server up"):
            return
        # Two scrapes in the range at least, so that the rates exist.
        mean = wait_until(lambda: query(web, "rate(kvrdx_frame_work_seconds_sum[4s]) / rate(kvrdx_frame_work_seconds_count[4s])"),
                          timeout=15, interval=0.25)
        median = query(web, "histogram_quantile(0.5, rate(kvrdx_frame_work_seconds_bucket[4s]))")
        interval = query(web, "rate(kvrdx_frame_interval_seconds_sum[4s]) / rate(kvrdx_frame_interval_seconds_count[4s])")
        print("Prometheus: mean work %s s, median work %s s, mean interval %s s, after %.1f s"
              % (mean, median, interval, time.monotonic() - started))
        checks.expect(mean is not None and abs(mean * 1000 - TICK_MS) <= 1.0, "mean work time %r s, Tick %.0f ms" % (mean, TICK_MS))
        # The buckets around the 20 ms target put a 12 ms frame between 10 and 15 ms.
        checks.expect(median is not None and 0.010 <= median <= 0.015, "median work time %r s not in (10, 15] ms" % median)
        checks.expect(interval is not None and abs(interval * 1000 - 20) <= 1.0, "mean interval %r s at 50 frames/s" % interval)
    finally:
        if prometheus:
            prometheus.terminate()
            try:
                prometheus.wait(timeout=10)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
        server.stop()
        shutil.rmtree(data, ignore_errors=True)


skip_if_unsuitable()
if not os.path.exists(PROMETHEUS) or shutil.which("promtool") is None:
    skip("prometheus and promtool are not installed")
refused_without_public()
scrape_and_prometheus()
checks.finish()
