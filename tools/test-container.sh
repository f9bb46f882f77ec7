#!/usr/bin/env bash
# Builds the container image from the release package (packaging/container/build-image.sh) and
# runs it with podman through what an operator and an orchestrator rely on: the console's lines
# on "podman logs", kvrdx-ctl through "podman exec", the health check (healthy, then unhealthy
# once a frame hangs), a stop that waits for the mod's Shutdown and exits 0, the state volume
# kept across a second run, and crashes whose dumps land in the volume while the container
# exits with the crash's status, a configured crash upload that fails without stopping the
# start, and the panel egg's startup command as the panel starts it.
# Prints the image's size and the build, start and stop times.
# Removes every container, volume and image it made.
#
#   tools/test-container.sh [--package DEB]
#
# The release package and the test modules come from build/release (tools/check-packages.sh
# makes the package; the package is built first when there is none).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/release
PACKAGE=
while [ $# -gt 0 ]; do
  case "$1" in
    --package) [ $# -ge 2 ] || { echo "test-container: --package needs a file" >&2; exit 2; }; PACKAGE=$2; shift ;;
    *) echo "test-container: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "test-container: $*"; }
failures=0
fail() { echo "test-container: FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "test-container: $*" >&2; exit 1; }

for tool in podman runc python3 dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is missing: run tools/install-deps.sh"
done
# crun fails on this machine's cgroup layout, and the default limits cannot be set here; the
# default bridge network uses a private address range that nothing here may send to.
PODMAN=(podman --runtime runc)
RUN=(--ulimit nofile=20000:20000 --ulimit nproc=32768:32768 --network none)
export KVR_PODMAN="${PODMAN[*]}"

if [ -z "$PACKAGE" ]; then
  found=("$BUILD"/packages/kvrdx-server_*_amd64.deb)
  if ! [ -f "${found[0]}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target package >/dev/null
    found=("$BUILD"/packages/kvrdx-server_*_amd64.deb)
  fi
  [ ${#found[@]} = 1 ] && [ -f "${found[0]}" ] || die "not one kvrdx-server package in $BUILD/packages"
  PACKAGE=${found[0]}
fi
VERSION=$(dpkg-deb -f "$PACKAGE" Version)
IMAGE=localhost/kvrdx-server:$VERSION
FIXTURES=$BUILD/fixtures
for f in mod_scripted crash_mod net_compatible xml_ok; do
  [ -f "$FIXTURES/$f.so" ] || die "no test module $FIXTURES/$f.so (tools/build.sh release builds them)"
done

TAG=kvrdx-ct-$$
work=$(mktemp -d)
chmod 755 "$work"
containers=()
volumes=()
cleanup() {
  for c in "${containers[@]}"; do "${PODMAN[@]}" rm -f -t 0 "$c" >/dev/null 2>&1 || true; done
  for v in "${volumes[@]}"; do "${PODMAN[@]}" volume rm -f "$v" >/dev/null 2>&1 || true; done
  "${PODMAN[@]}" rmi -f "$IMAGE" localhost/kvrdx-server:latest >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds_since() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(now)"; }

# start NAME VOLUME [podman run options --] [server options]: a detached container; the
# runtime's healthcheck timer needs systemd, which this machine lacks: its complaints go to the
# run's own log.
start() {
  local name=$TAG-$1 volume=$TAG-$2; shift 2
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  containers+=("$name")
  [[ " ${volumes[*]} " == *" $volume "* ]] || volumes+=("$volume")
  "${PODMAN[@]}" run -d --name "$name" "${RUN[@]}" -v "$volume:/var/lib/kvrdx/server" "${options[@]}" \
    "$IMAGE" "$@" >>"$work/podman.log" 2>&1 || { cat "$work/podman.log" >&2; die "$name did not start"; }
}
logs() { "${PODMAN[@]}" logs "$TAG-$1" 2>&1; }
# wait_for NAME TEXT SECONDS: polls the container's log for a line holding TEXT.
wait_for() {
  local deadline=$((SECONDS + $3))
  until logs "$1" | grep -qF -- "$2"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
# Every podman call that waits for the server has a limit of its own: a stage that hangs is a
# stage that reports nothing.
ctl() { local name=$TAG-$1; shift; timeout 30 "${PODMAN[@]}" exec "$name" kvrdx-ctl /run/kvrdx/server.sock "$@"; }
health() { timeout 30 "${PODMAN[@]}" healthcheck run "$TAG-$1" 2>/dev/null; }
exit_code() { "${PODMAN[@]}" inspect --format '{{.State.ExitCode}}' "$TAG-$1"; }
remove() { "${PODMAN[@]}" rm -f -t 0 "$TAG-$1" >/dev/null 2>&1; }
volume_path() { "${PODMAN[@]}" volume inspect --format '{{.Mountpoint}}' "$TAG-$1"; }

# --- The image. -----------------------------------------------------------------------------
started=$(now)
"$ROOT/packaging/container/build-image.sh" --package "$PACKAGE"
build_time=$(seconds_since "$started")
size=$("${PODMAN[@]}" image inspect --format '{{.Size}}' "$IMAGE")
say "image $IMAGE: $((size / 1000000)) MB, built in $build_time s"
[ "$("${PODMAN[@]}" image inspect --format '{{.Config.User}} {{.Config.StopSignal}}' "$IMAGE")" = "kvrdx SIGTERM" ] ||
  fail "the image does not run as kvrdx with SIGTERM as its stop signal"
"${PODMAN[@]}" image inspect --format '{{json .HealthCheck}}' "$IMAGE" | grep -qF '/usr/lib/kvrdx/container-health' ||
  fail "the image has no health check (built without --format docker?)"

# --- The example mod: logs, kvrdx-ctl, health, stop, the volume across runs. ----------------
started=$(now)
start example state -- --port 27015 --maxplayers 8
if wait_for example "dozidudize: up on port 27015 for 8 players (mod folder /var/lib/kvrdx/server/mods/dozidudize)" 20
then
  say "the server was up $(seconds_since "$started") s after podman run"
else
  fail "no start line on podman logs: $(logs example)"
fi
# podman logs without -t: the plain console, one line per line, no screen control.
if logs example | grep -q $'\e\|\r'; then fail "control characters on podman logs: $(logs example | cat -A | head)"; fi
status=$(ctl example .status) || fail "kvrdx-ctl .status through podman exec failed"
python3 - "$status" <<'EOF' || fail "the status query: $status"
import json, sys
status = json.loads(sys.argv[1])
assert status["state"] == "running" and "Port 27015" in status["status"] and status["run"] == 1, status
EOF
[ "$(ctl example say hello there)" = "[server] hello there" ] || fail "a mod command through podman exec"
health example >/dev/null || fail "podman healthcheck run: not healthy while the mod runs"
started=$(now)
timeout 60 "${PODMAN[@]}" stop -t 30 "$TAG-example" >/dev/null 2>>"$work/podman.log"
say "podman stop took $(seconds_since "$started") s (the example mod's Shutdown is quick)"
[ "$(exit_code example)" = 0 ] || fail "exit code $(exit_code example) after podman stop"
logs example | tail -1 | grep -q "^dozidudize: shut down after " || fail "no Shutdown line last: $(logs example | tail -3)"
remove example

start again state -- --port 27016
wait_for again "up on port 27016" 20 || fail "the second run did not start: $(logs again)"
log=$(ctl again .status >/dev/null; cat "$(volume_path state)/logs/server.log")
grep -q "up on port 27015" <<<"$log" && grep -q "up on port 27016" <<<"$log" ||
  fail "the server log in the volume does not hold both runs: $log"
[ "$(stat -c %U "$(volume_path state)/logs/server.log")" = "$(stat -c %U "$(volume_path state)")" ] ||
  fail "the volume's files do not belong to the volume's owner"
timeout 60 "${PODMAN[@]}" stop -t 30 "$TAG-again" >/dev/null 2>>"$work/podman.log"
remove again

# --- A crash upload configured: run once before the server, its failure only reported. ------
cat >"$work/kvrdx-crash" <<'FAKE'
#!/bin/sh
# Stands in for the crash upload program: notes how it was called, then fails.
echo "$*" >>/var/lib/kvrdx/server/upload-calls
exit 3
FAKE
chmod 755 "$work/kvrdx-crash"
: >"$work/crash-upload.conf"
start upload uploads -v "$work/kvrdx-crash:/usr/bin/kvrdx-crash:ro" \
  -v "$work/crash-upload.conf:/etc/kvrdx/crash-upload.conf:ro" --
wait_for upload "up on port 22500" 20 || fail "the server did not start after a failed upload: $(logs upload)"
logs upload | head -1 | grep -qx "container-start: the crash dump upload failed (exit 3); starting the server anyway" ||
  fail "the failed upload was not reported first: $(logs upload | head -3)"
[ "$(cat "$(volume_path uploads)/upload-calls")" = "upload /var/lib/kvrdx/server/mods/dozidudize/dumps" ] ||
  fail "the upload was not called once with the dump folder: $(cat "$(volume_path uploads)/upload-calls")"
remove upload

# --- The panel egg's startup command, started the way the panel's daemon starts it. ----------
timeout 120 python3 "$ROOT/tests/e2e/test_panel_egg.py" --image "$IMAGE" ||
  fail "the panel egg's startup command in the image"

# --- A mod whose Shutdown takes 3 s, then a frame that never ends. --------------------------
# The test modules in the instance's own module folder, which the entry script leaves alone.
mkdir -p "$work/modules"
cp "$FIXTURES/mod_scripted.so" "$work/modules/dozidudize.so"
cp "$FIXTURES/net_compatible.so" "$work/modules/net.so"
cp "$FIXTURES/xml_ok.so" "$work/modules/xmll.so"
chmod -R a+rX "$work/modules"
MODULES=(-v "$work/modules:/var/lib/kvrdx/server/arm64:ro")
RECORD=/var/lib/kvrdx/server/record.txt

start slow scripted "${MODULES[@]}" -- --record $RECORD --quiet --shutdown-delay 3000
deadline=$((SECONDS + 20))
until health slow >/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
health slow >/dev/null || fail "the scripted mod's server never became healthy: $(logs slow)"
started=$(now)
timeout 60 "${PODMAN[@]}" stop -t 30 "$TAG-slow" >/dev/null 2>>"$work/podman.log"
stop_time=$(seconds_since "$started")
say "podman stop -t 30 with a 3 s Shutdown took $stop_time s"
[ "$(exit_code slow)" = 0 ] || fail "exit code $(exit_code slow) after a slow Shutdown"
tail -1 "$(volume_path scripted)/record.txt" | grep -qx "Shutdown" ||
  fail "the mod's Shutdown did not finish: $(tail -3 "$(volume_path scripted)/record.txt")"
python3 -c "import sys; sys.exit(not 3.0 <= float(sys.argv[1]) < 10)" "$stop_time" ||
  fail "the stop took $stop_time s: it did not wait for the 3 s Shutdown, or the runtime killed it"
remove slow

start hung scripted "${MODULES[@]}" -- --record $RECORD --quiet
deadline=$((SECONDS + 20))
until health hung >/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
ctl hung hang >/dev/null || fail "the hang command was not answered"
started=$(now)
if health hung >/dev/null; then fail "healthy with a frame that never ends"; fi
say "a hung frame was unhealthy after $(seconds_since "$started") s"
remove hung

# --- Crashes: the dump in the volume, the crash's status from the container. ----------------
cp "$FIXTURES/crash_mod.so" "$work/modules/dozidudize.so"
for crash in segv:139 abort:134; do
  kind=${crash%:*} expected=${crash#*:}
  start "crash-$kind" crashes "${MODULES[@]}" -- --crash-on-tick 5 "$kind"
  code=$(timeout 30 "${PODMAN[@]}" wait "$TAG-crash-$kind" 2>/dev/null) || code="none (still running)"
  [ "$code" = "$expected" ] || fail "a $kind crash: exit status $code, not $expected: $(logs "crash-$kind" | tail -5)"
  remove "crash-$kind"
done
dumps=$(find "$(volume_path crashes)/mods/dozidudize/dumps" -name '*.dmp' 2>/dev/null | wc -l)
[ "$dumps" = 2 ] || fail "$dumps dumps in the volume after two crashes, not 2"

if [ $failures -gt 0 ]; then
  echo "test-container: $failures check(s) failed" >&2
  exit 1
fi
say "all checks passed"
