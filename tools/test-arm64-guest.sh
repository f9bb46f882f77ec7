#!/usr/bin/env bash
# Runs the arm64 build's test suite on a real arm64 Linux kernel: qemu-system-aarch64 (full-system
# emulation, no KVM needed) boots Debian's generic arm64 kernel with an initramfs as its root, the
# checkout is shared into the guest over 9p at its own absolute path (so the paths compiled into
# the tests hold), the guest runs tools/arm64-guest-suite.py and powers off, and the results come
# back through the share. Fails when a test fails or the guest does not finish in time.
#
#   tools/test-arm64-guest.sh [--no-build] [--shell]
#
#   --no-build   use build/arm64 as it is (default: build the arm64 preset first)
#   --shell      boot to an interactive shell in the guest instead of running the suite
#
# Environment:
#   KVR_DEPS_CACHE          cache folder (default /var/cache/kvrdx); the kernel, the packages and
#                           the initramfs pieces are kept in <cache>/guest, keyed by their versions
#   KVR_GUEST_TIMEOUT       seconds the whole guest run may take (default 3000)
#   KVR_GUEST_FLOOD_LINES   lines the command-flood test sends in the guest (default 300)
#   KVR_GUEST_TIME_SCALE    factor for the end-to-end tests' "promptly" limits (default 3)
#   KVR_GUEST_TESTS         a regular expression: run only the tests whose names match
#
# Everything comes from Debian's archive through apt: the kernel and busybox with
# `apt-get download`, python3, tmux and setpriv (with their libraries and the C.UTF-8 locale)
# with `mmdebstrap --variant=extract`, which unpacks without running arm64 code. The libraries
# of the built programs are the host's own multiarch :arm64 ones, found through NEEDED entries.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/arm64
RESULTS=$BUILD/guest-results

BUILD_FIRST=1
MODE=suite
for a in "$@"; do
  case "$a" in
    --no-build) BUILD_FIRST=0 ;;
    --shell) MODE=shell ;;
    *) echo "test-arm64-guest: unknown option '$a'" >&2; exit 2 ;;
  esac
done

say() { echo "test-arm64-guest: $*"; }
die() { echo "test-arm64-guest: $*" >&2; exit 1; }

# The checkout's path travels on the kernel command line; keep it to characters that survive it.
[[ "$ROOT" =~ ^/[A-Za-z0-9._/+-]+$ ]] || die "the checkout's path '$ROOT' has characters the guest cannot take"
for tool in qemu-system-aarch64 mmdebstrap cpio readelf apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is missing: run tools/install-deps.sh"
done

CACHE=${KVR_DEPS_CACHE:-/var/cache/kvrdx}/guest
TIMEOUT=${KVR_GUEST_TIMEOUT:-3000}
FLOOD_LINES=${KVR_GUEST_FLOOD_LINES:-300}
# The emulated processor is several times slower than the host's.
TIME_SCALE=${KVR_GUEST_TIME_SCALE:-3}
mkdir -p "$CACHE"

if [ "$BUILD_FIRST" = 1 ]; then
  "$ROOT/tools/build.sh" arm64
fi
[ -f "$BUILD/CMakeCache.txt" ] || die "build/arm64 is not configured: run tools/build.sh arm64"

# --- Versions: every cached piece is named after what it was made from. -------------------------

# The candidate version of an arm64 package, from the host's apt lists.
candidate() {
  apt-cache policy "$1:arm64" | awk '/Candidate:/ { print $2 }'
}
# The generic flavour (the cloud one has no 9p), the ABI its meta-package currently points to.
KERNEL_PKG=$(apt-cache depends linux-image-arm64:arm64 | awk '/Depends: linux-image-[0-9]/ { sub(/:arm64$/, "", $2); print $2; exit }')
[ -n "$KERNEL_PKG" ] || die "no arm64 kernel package in the apt lists (run apt-get update)"
KERNEL_VER=$(candidate "$KERNEL_PKG")
BUSYBOX_VER=$(candidate busybox-static)
# ncurses-base holds the terminal descriptions (xterm, tmux, screen) the full-screen console needs;
# being essential, it is not anyone's dependency.
GUEST_TOOLS=(python3 tmux util-linux libc-bin ncurses-base)
tools_key=""
for p in "${GUEST_TOOLS[@]}"; do tools_key+="$p=$(candidate "$p") "; done
SUITE=$(. /etc/os-release && echo "$VERSION_CODENAME")

hash_of() { sha256sum | cut -c1-16; }

KERNEL_DIR=$CACHE/kernel-$KERNEL_PKG-$KERNEL_VER
BUSYBOX_DIR=$CACHE/busybox-$BUSYBOX_VER
TOOLS_DIR=$CACHE/tools-$SUITE-$(echo "$tools_key" | hash_of)

# Downloads one arm64 package into a fresh folder and unpacks it into $2.
fetch_and_unpack() {
  local pkg=$1 dest=$2 tmp
  tmp=$(mktemp -d)
  # apt's sandbox user must be able to write the download folder.
  chown _apt "$tmp" 2>/dev/null || true
  (cd "$tmp" && apt-get download -q "$pkg:arm64") >&2
  rm -rf "$dest.tmp"
  dpkg-deb -x "$tmp"/*.deb "$dest.tmp"
  rm -rf "$tmp"
}

# The kernel image and the modules for virtio-pci and 9p, with the order busybox's insmod needs:
# each module after the ones its .modinfo names as dependencies.
if [ ! -d "$KERNEL_DIR" ]; then
  say "fetching $KERNEL_PKG $KERNEL_VER"
  fetch_and_unpack "$KERNEL_PKG" "$KERNEL_DIR"
  t=$KERNEL_DIR.tmp
  mkdir -p "$t/kvr/modules"
  cp "$t"/boot/vmlinuz-* "$t/kvr/Image"
  declare -A loaded=()
  order=()
  load() {
    local name=$1 file dep deps
    [ -n "${loaded[$name]:-}" ] && return
    loaded[$name]=1
    file=$(find "$t/lib/modules" -name "$name.ko" | head -1)
    [ -n "$file" ] || die "module $name is not in $KERNEL_PKG"
    deps=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -1)
    for dep in ${deps//,/ }; do load "${dep//-/_}"; done
    cp "$file" "$t/kvr/modules/"
    order+=("$name")
  }
  for m in virtio_pci 9pnet_virtio 9p; do load "$m"; done
  printf '%s\n' "${order[@]}" >"$t/kvr/modules/order"
  mv "$t/kvr" "$KERNEL_DIR"
  rm -rf "$t"
fi

if [ ! -d "$BUSYBOX_DIR" ]; then
  say "fetching busybox-static $BUSYBOX_VER"
  fetch_and_unpack busybox-static "$BUSYBOX_DIR"
  mkdir -p "$BUSYBOX_DIR.tmp/kvr"
  mv "$BUSYBOX_DIR.tmp/bin/busybox" "$BUSYBOX_DIR.tmp/kvr/"
  mv "$BUSYBOX_DIR.tmp/kvr" "$BUSYBOX_DIR"
  rm -rf "$BUSYBOX_DIR.tmp"
fi

# python3, tmux and util-linux's setpriv with everything they depend on, and the C.UTF-8 locale
# (libc-bin), in a merged-/usr tree;
# documentation and translations are left out of the guest.
if [ ! -d "$TOOLS_DIR" ]; then
  say "unpacking ${GUEST_TOOLS[*]} for arm64 ($SUITE)"
  rm -rf "$TOOLS_DIR.tmp"
  include=$(IFS=,; echo "${GUEST_TOOLS[*]}")
  mmdebstrap --quiet --variant=extract --arch=arm64 --include="$include" \
    --setup-hook=/usr/share/mmdebstrap/hooks/merged-usr/setup00.sh \
    "$SUITE" "$TOOLS_DIR.tmp" </dev/null
  rm -rf "$TOOLS_DIR.tmp"/usr/share/{doc,man,info,locale,lintian,bash-completion} "$TOOLS_DIR.tmp"/var/cache/*
  [ -d "$TOOLS_DIR.tmp/usr/lib/locale/C.utf8" ] || die "the guest tools have no C.UTF-8 locale"
  mv "$TOOLS_DIR.tmp" "$TOOLS_DIR"
fi

# --- The initramfs: a cached base with the guest's system, and a small part for this build. ------

INIT_SCRIPT=$(cat <<'INIT'
#!/bin/busybox sh
# The guest's init: mounts what the tests use, shares the checkout in at its host path, runs the
# suite (or a shell) and powers off. The results are written into the share.
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s
export PATH=/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8 TERM=linux
mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /dev/pts /dev/shm /root
mount -t devpts -o ptmxmode=0666,gid=5,mode=0620 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
hostname arm64-guest
ip link set lo up 2>/dev/null
for m in $(cat /kvr/modules/order); do insmod /kvr/modules/$m.ko || echo "guest: insmod $m failed"; done
mkdir -p "$KVR_CHECKOUT"
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576,cache=mmap kvrsrc "$KVR_CHECKOUT"; then
  cd "$KVR_CHECKOUT"
  if [ "$KVR_GUEST_MODE" = shell ]; then
    setsid cttyhack sh
  else
    python3 tools/arm64-guest-suite.py "$KVR_RESULTS"
  fi
  cd /
  # Whatever a test left running must not keep the share busy.
  kill -9 -1 2>/dev/null
  sleep 1
  sync
  umount "$KVR_CHECKOUT"
else
  echo "guest: the checkout could not be mounted"
fi
poweroff -f
INIT
)

base_key=$( { echo "$KERNEL_DIR $BUSYBOX_DIR $TOOLS_DIR"; echo "$INIT_SCRIPT"; } | hash_of)
BASE_CPIO=$CACHE/initramfs-base-$base_key.cpio.gz
if [ ! -f "$BASE_CPIO" ]; then
  say "packing the initramfs base"
  stage=$(mktemp -d)
  cp -a "$TOOLS_DIR"/. "$stage"/
  mkdir -p "$stage/kvr" "$stage"/{dev,proc,sys,tmp,run,root}
  cp -a "$KERNEL_DIR/modules" "$stage/kvr/"
  cp "$BUSYBOX_DIR/busybox" "$stage/bin/busybox"
  echo "$INIT_SCRIPT" >"$stage/init"
  chmod 755 "$stage/init"
  # The kernel opens the console before init runs, so the node must exist in the archive.
  rm -f "$stage/dev/console"
  mknod -m 600 "$stage/dev/console" c 5 1
  (cd "$stage" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1) >"$BASE_CPIO.tmp"
  mv "$BASE_CPIO.tmp" "$BASE_CPIO"
  rm -rf "$stage"
fi

# This build's part: the arm64 dump readers at their own path, glibc whole (so the loader and the
# C library always match), and every library that the built programs, the dump readers and the
# guest's tools need, taken from the host's multiarch folders where the host has it.
BREAKPAD_PREFIX=$(sed -n 's/^BREAKPAD_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ -x "$BREAKPAD_PREFIX/bin/minidump_stackwalk" ] || die "no arm64 minidump_stackwalk in $BREAKPAD_PREFIX: run tools/install-deps.sh"
run_stage=$(mktemp -d)
trap 'rm -rf "$run_stage"' EXIT
mkdir -p "$run_stage$BREAKPAD_PREFIX"
cp -a "$BREAKPAD_PREFIX/bin" "$run_stage$BREAKPAD_PREFIX/"

# Python, because a shell loop forks a few thousand times here.
python3 - "$BUILD" "$BREAKPAD_PREFIX/bin" "$TOOLS_DIR" "$run_stage" <<'PY' || die "the libraries for the guest could not be gathered"
import os, re, shutil, subprocess, sys

build, breakpad_bin, tools, stage = sys.argv[1:5]
HOST_DIRS = ["/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu"]


def readelf(paths):
    """{path: (is_arm64, [needed sonames])} for the ELF files among paths."""
    info = {}
    for i in range(0, len(paths), 200):
        batch = paths[i:i + 200]
        out = subprocess.run(["readelf", "-h", "-d", "-W", *batch], capture_output=True, text=True,
                             errors="replace").stdout
        current = batch[0] if len(batch) == 1 else None
        for line in out.splitlines():
            m = re.match(r"^File: (.*)$", line)
            if m:
                current = m.group(1)
                continue
            if current is None:
                continue
            arm, needed = info.get(current, (False, []))
            if re.match(r"^\s*Machine:\s*AArch64", line):
                arm = True
            m = re.search(r"\(NEEDED\).*\[(.*)\]", line)
            if m:
                needed.append(m.group(1))
            info[current] = (arm, needed)
    return {p: v for p, v in info.items() if v[0]}


def files_below(*roots, prune="CMakeFiles"):
    for root in roots:
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d != prune]
            for n in names:
                p = os.path.join(folder, n)
                if os.path.isfile(p) and not os.path.islink(p) and (n.endswith(".so") or os.access(p, os.X_OK)):
                    yield p


def find_lib(soname):
    for d in HOST_DIRS:
        if os.path.exists(os.path.join(d, soname)):
            return os.path.join(d, soname), True
    p = os.path.join(tools, "usr/lib/aarch64-linux-gnu", soname)
    return (p, False) if os.path.exists(p) else (None, False)


elves = readelf(list(files_below(build, breakpad_bin)) +
                list(files_below(os.path.join(tools, "usr/bin"), os.path.join(tools, "usr/sbin"))))
wanted, seen, todo = set(), set(), [n for _, needed in elves.values() for n in needed]
while todo:
    soname = todo.pop()
    if soname in seen:
        continue
    seen.add(soname)
    path, from_host = find_lib(soname)
    if path is None:
        sys.exit("no arm64 library %s: is its :arm64 package installed?" % soname)
    if from_host:
        wanted.add(path)
    todo.extend(readelf([os.path.realpath(path)]).get(os.path.realpath(path), (True, []))[1])
glibc = subprocess.run(["dpkg", "-L", "libc6:arm64"], capture_output=True, text=True, check=True).stdout.split()
wanted.update(p for p in glibc if os.path.isfile(p))

# Both the name a program asks for and the file behind it, each in its real folder: on a
# merged-/usr host that is below /usr, as in the guest.
for path in sorted(wanted):
    for p in {path, os.path.realpath(path)}:
        p = os.path.join(os.path.realpath(os.path.dirname(p)), os.path.basename(p))
        dest = stage + p
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if not os.path.lexists(dest):
            shutil.copy2(p, dest, follow_symlinks=False)
print("test-arm64-guest: %d programs need %d libraries from the host" % (len(elves), len(wanted)))
PY
run_cpio=$run_stage.cpio.gz
(cd "$run_stage" && find . -mindepth 1 -print0 | cpio --null -o -H newc --quiet | gzip -1) >"$run_cpio"
trap 'rm -rf "$run_stage" "$run_stage.cpio.gz" "$run_stage.initrd"' EXIT
cat "$BASE_CPIO" "$run_cpio" >"$run_stage.initrd"

# --- The test list and the run. -----------------------------------------------------------------

rm -rf "$RESULTS"
mkdir -p "$RESULTS"
if [ "$MODE" = suite ]; then
  # The same list ctest runs (gtest's discovery included), so new tests need no change here.
  (cd "$BUILD" && ctest --show-only=json-v1) >"$RESULTS/tests.json"
fi

cmdline="console=ttyAMA0 panic=-1 quiet KVR_CHECKOUT=$ROOT KVR_RESULTS=$RESULTS KVR_GUEST_MODE=$MODE"
cmdline+=" KVR_FLOOD_LINES=$FLOOD_LINES KVR_E2E_TIME_SCALE=$TIME_SCALE KVR_GUEST_TESTS=${KVR_GUEST_TESTS:-.}"
qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57 -smp 2 -m 2048 -nographic -no-reboot -nic none
      -kernel "$KERNEL_DIR/Image" -initrd "$run_stage.initrd" -append "$cmdline"
      -virtfs "local,path=$ROOT,mount_tag=kvrsrc,security_model=none,multidevs=remap")
say "prepared in $SECONDS s; booting $KERNEL_PKG $KERNEL_VER (time limit $TIMEOUT s)"
start=$SECONDS
if [ "$MODE" = shell ]; then
  "${qemu[@]}"
  exit
fi
set +e
timeout -k 10 "$TIMEOUT" "${qemu[@]}" </dev/null | tee "$RESULTS/console.log"
qemu_status=${PIPESTATUS[0]}
set -e
say "the guest ran $((SECONDS - start)) s"
[ "$qemu_status" = 124 ] && die "the guest did not finish within $TIMEOUT s"
[ -f "$RESULTS/status" ] || die "the guest ended without results (qemu exit status $qemu_status)"

# The dump of the real crash in the guest, read by the host's own dump reader.
HOST_STACKWALK=$(sed -n 's/^BREAKPAD_HOST_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")/bin/minidump_stackwalk
dump_ok=1
if [ -d "$RESULTS/smoke" ]; then
  dump=$(find "$RESULTS/smoke" -name '*.dmp' | head -1)
  if [ -z "$dump" ]; then
    say "FAIL: the launcher's crash in the guest left no dump"
    dump_ok=0
  else
    # With the symbol files written at link time, so a frame in the core is named, not an offset.
    "$HOST_STACKWALK" "$dump" "$BUILD/dist/symbols" >"$RESULTS/smoke/stackwalk.txt" \
      2>"$RESULTS/smoke/stackwalk.err" || true
    say "the guest's dump $(basename "$dump"), read on the host by $HOST_STACKWALK:"
    grep -E -A1 '^(Operating system|CPU|Crash reason|Crash address|Thread [0-9]+ \(crashed\))' \
      "$RESULTS/smoke/stackwalk.txt" | sed 's/^/  /' | head -20
    if ! grep -q '^CPU: arm64' "$RESULTS/smoke/stackwalk.txt"; then
      say "FAIL: the host does not read the guest's dump as an arm64 one"
      dump_ok=0
    fi
    named=$(grep -E -m1 '^ *[0-9]+  core\.so!' "$RESULTS/smoke/stackwalk.txt" || true)
    if [ -n "$named" ]; then
      say "a frame named from core.so's symbol file: ${named#"${named%%[![:space:]]*}"}"
    else
      say "FAIL: no frame of the guest's dump is named from core.so's symbol file"
      dump_ok=0
    fi
  fi
fi
[ "$(cat "$RESULTS/status")" != passed ] && die "tests failed in the guest (summary: $RESULTS/summary.txt)"
[ "$dump_ok" = 1 ] || die "the crash dump check failed"
say "all tests passed on the arm64 kernel"
