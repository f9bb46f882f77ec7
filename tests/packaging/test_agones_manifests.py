"""The Agones manifests parse as YAML and agree with what the server and the image rely on: the
game port given to the mod's --port, health settings that suit the server's pings and its
start, a grace period covering the mod's Shutdown and the stop's own wait, the image of this
version, the state volume, resource requests, and a Fleet, autoscaler and allocation that name
each other. The figures come from their homes: the systemd unit, the observer, the project."""
import os
import re
import sys

try:
    import yaml
except ImportError:
    print("SKIP: python3-yaml is not installed")
    sys.exit(77)

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
FOLDER = os.path.join(ROOT, "packaging", "agones")
failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def read(name):
    with open(os.path.join(FOLDER, name), encoding="utf-8") as f:
        documents = [d for d in yaml.safe_load_all(f) if d is not None]
    expect(len(documents) == 1, "%s: %d documents" % (name, len(documents)))
    return documents[0]


def source_value(path, pattern):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        m = re.search(pattern, f.read(), re.M)
    if not m:
        print("FAIL: %s has no %r" % (path, pattern))
        sys.exit(1)
    return m.group(1)


VERSION = source_value("CMakeLists.txt", r"project\(KvrDxServer VERSION ([0-9.]+)")
START_LIMIT = int(source_value("packaging/kvrdx@.service", r"^TimeoutStartSec=(\d+)"))
STOP_LIMIT = int(source_value("packaging/kvrdx@.service", r"^TimeoutStopSec=(\d+)"))
SHUTDOWN_WAIT = int(source_value("Server/core/supervision/CAgonesObserver.h",
                                 r"kShutdownWaitMicroseconds = (\d+);")) / 1e6


def check_game_server_spec(where, spec):
    ports = spec.get("ports") or []
    expect(len(ports) == 1, "%s: ports %r" % (where, ports))
    port = ports[0] if ports else {}
    expect(port.get("portPolicy") == "Dynamic", "%s: portPolicy %r" % (where, port.get("portPolicy")))
    expect(isinstance(port.get("containerPort"), int), "%s: containerPort %r" % (where, port.get("containerPort")))

    health = spec.get("health") or {}
    period, threshold, delay = (health.get(k) for k in ("periodSeconds", "failureThreshold", "initialDelaySeconds"))
    expect(health.get("disabled") is False, "%s: health disabled %r" % (where, health.get("disabled")))
    expect(isinstance(period, int) and period >= 2, "%s: periodSeconds %r" % (where, period))
    expect(isinstance(threshold, int) and threshold >= 2, "%s: failureThreshold %r" % (where, threshold))
    # Ready and the first ping come once the mod is up: until then the delay must hold.
    expect(isinstance(delay, int) and delay >= START_LIMIT, "%s: initialDelaySeconds %r < %d"
           % (where, delay, START_LIMIT))

    pod = (spec.get("template") or {}).get("spec") or {}
    grace = pod.get("terminationGracePeriodSeconds")
    expect(isinstance(grace, int) and grace >= STOP_LIMIT + SHUTDOWN_WAIT,
           "%s: terminationGracePeriodSeconds %r < %d + %g" % (where, grace, STOP_LIMIT, SHUTDOWN_WAIT))
    containers = pod.get("containers") or []
    expect(len(containers) == 1, "%s: containers %r" % (where, containers))
    container = containers[0] if containers else {}
    expect(container.get("image") == "localhost/kvrdx-server:" + VERSION, "%s: image %r" % (where, container.get("image")))
    args = [str(a) for a in container.get("args") or []]
    expect("--port" in args and args.index("--port") + 1 < len(args)
           and args[args.index("--port") + 1] == str(port.get("containerPort")),
           "%s: the mod's --port in %r is not containerPort %r" % (where, args, port.get("containerPort")))
    requests = (container.get("resources") or {}).get("requests") or {}
    expect("cpu" in requests and "memory" in requests, "%s: resource requests %r" % (where, requests))
    mounts = {m.get("mountPath"): m.get("name") for m in container.get("volumeMounts") or []}
    volume = mounts.get("/var/lib/kvrdx/server")
    expect(volume is not None, "%s: no volume at /var/lib/kvrdx/server: %r" % (where, mounts))
    expect(volume in [v.get("name") for v in pod.get("volumes") or []], "%s: volume %r not declared" % (where, volume))


game_server = read("gameserver.yaml")
expect(game_server.get("apiVersion") == "agones.dev/v1" and game_server.get("kind") == "GameServer",
       "gameserver.yaml: %r %r" % (game_server.get("apiVersion"), game_server.get("kind")))
check_game_server_spec("gameserver.yaml", game_server.get("spec") or {})

fleet = read("fleet.yaml")
expect(fleet.get("apiVersion") == "agones.dev/v1" and fleet.get("kind") == "Fleet",
       "fleet.yaml: %r %r" % (fleet.get("apiVersion"), fleet.get("kind")))
fleet_spec = ((fleet.get("spec") or {}).get("template") or {}).get("spec") or {}
check_game_server_spec("fleet.yaml", fleet_spec)
# One GameServer, whichever way it is started.
expect(fleet_spec == game_server.get("spec"), "fleet.yaml's GameServer differs from gameserver.yaml's")
fleet_name = (fleet.get("metadata") or {}).get("name")

autoscaler = read("fleetautoscaler.yaml")
expect(autoscaler.get("apiVersion") == "autoscaling.agones.dev/v1" and autoscaler.get("kind") == "FleetAutoscaler",
       "fleetautoscaler.yaml: %r %r" % (autoscaler.get("apiVersion"), autoscaler.get("kind")))
scaler = autoscaler.get("spec") or {}
policy = scaler.get("policy") or {}
buffer = policy.get("buffer") or {}
expect(scaler.get("fleetName") == fleet_name, "fleetautoscaler.yaml: fleetName %r, Fleet %r"
       % (scaler.get("fleetName"), fleet_name))
expect(policy.get("type") == "Buffer" and isinstance(buffer.get("bufferSize"), int) and buffer.get("bufferSize") > 0,
       "fleetautoscaler.yaml: policy %r" % policy)
expect(isinstance(buffer.get("maxReplicas"), int) and buffer.get("maxReplicas") >= max(buffer.get("minReplicas") or 0,
                                                                                    buffer.get("bufferSize") or 0),
       "fleetautoscaler.yaml: replicas %r" % buffer)

allocation = read("allocation.yaml")
expect(allocation.get("apiVersion") == "allocation.agones.dev/v1" and allocation.get("kind") == "GameServerAllocation",
       "allocation.yaml: %r %r" % (allocation.get("apiVersion"), allocation.get("kind")))
selectors = (allocation.get("spec") or {}).get("selectors") or []
expect(any((s.get("matchLabels") or {}).get("agones.dev/fleet") == fleet_name for s in selectors),
       "allocation.yaml: no selector for the Fleet %r: %r" % (fleet_name, selectors))

if failures:
    print("%d expectation(s) failed" % len(failures))
    sys.exit(1)
print("all expectations met (version %s, start %d s, stop %d s + %g s)" % (VERSION, START_LIMIT, STOP_LIMIT, SHUTDOWN_WAIT))
