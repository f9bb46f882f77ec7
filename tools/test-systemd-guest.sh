#!/usr/bin/env bash
# Installs the Debian packages on a real Debian system booted with systemd as PID 1 and runs
# the operator's scenario there (tools/systemd-guest-scenario.sh): install, an instance
# enabled and started, the admin socket for root, a group member and another user, crashes
# and the watchdog with their dumps and restarts, a broken mod, logrotate, stop, remove and
# purge, and the unit's systemd-analyze security score. Fails when a check fails or the guest
# does not finish in time.
#
#   tools/test-systemd-guest.sh [--no-build] [--packages DIR] [--shell]
#
#   --no-build   use the packages in build/release/packages as they are (default: build them)
#   --packages   use the three packages in DIR instead (implies --no-build)
#   --shell      boot the guest with the packages shared in and a root login on the console
#                (no password), instead of running the scenario
#
# The guest: a Debian root file system made with mmdebstrap (systemd, udev, dbus, logrotate,
# the packages' runtime libraries, Debian's kernel and its initramfs) in an ext4 image, booted
# by qemu-system-x86_64 from the image's own kernel and initramfs. The image is cached in
# <cache>/systemd-guest, keyed by the versions of the packages it is made of; each boot works
# on a throw-away copy of it (qemu's snapshot), so a run never changes the cache. The packages,
# the scenario and the results travel over a 9p share: build/release/systemd-guest.
#
# Environment:
#   KVR_DEPS_CACHE              cache folder (default /var/cache/kvrdx)
#   KVR_SYSTEMD_GUEST_TIMEOUT   seconds one boot with the scenario may take (default 900)
#   KVR_SYSTEMD_GUEST_KVM       "auto" (default): use /dev/kvm when a guest boots under it within
#                               KVR_SYSTEMD_GUEST_KVM_PROBE seconds (default 30), else emulate
#                               (and remember that for this host and guest kernel in the cache);
#                               "no": always emulate
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PRESET=release
PACKAGES=$ROOT/build/$PRESET/packages
SHARE=$ROOT/build/$PRESET/systemd-guest
RESULTS=$SHARE/results

BUILD_FIRST=1
MODE=scenario
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) BUILD_FIRST=0 ;;
    --packages) [ $# -ge 2 ] || { echo "test-systemd-guest: --packages needs a folder" >&2; exit 2; }
                PACKAGES=$(cd "$2" && pwd); BUILD_FIRST=0; shift ;;
    --shell) MODE=shell ;;
    *) echo "test-systemd-guest: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "test-systemd-guest: $*"; }
die() { echo "test-systemd-guest: $*" >&2; exit 1; }

for tool in qemu-system-x86_64 mmdebstrap mke2fs apt-cache dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is missing: run tools/install-deps.sh"
done
[ "$(dpkg --print-architecture)" = amd64 ] || die "the guest is an amd64 one; this machine is $(dpkg --print-architecture)"

CACHE=${KVR_DEPS_CACHE:-/var/cache/kvrdx}/systemd-guest
TIMEOUT=${KVR_SYSTEMD_GUEST_TIMEOUT:-900}
KVM=${KVR_SYSTEMD_GUEST_KVM:-auto}
KVM_PROBE=${KVR_SYSTEMD_GUEST_KVM_PROBE:-30}
mkdir -p "$CACHE"

if [ "$BUILD_FIRST" = 1 ]; then
  "$ROOT/tools/build.sh" "$PRESET"
  cmake --build --preset "$PRESET" --target package
fi
debs=()
for name in kvrdx-server kvrdx-sdk kvrdx-server-dbgsym; do
  found=("$PACKAGES/${name}_"*_amd64.deb)
  [ ${#found[@]} = 1 ] && [ -f "${found[0]}" ] || die "not one ${name} package in $PACKAGES: ${found[*]}"
  debs+=("${found[0]}")
done

# --- The image: what it is made of, and its key. ----------------------------------------------

# The packages' own dependencies must be in the image: the guest has no network, so apt can
# only install the packages when everything they need is there already.
mapfile -t deps < <(for d in "${debs[@]}"; do dpkg-deb -f "$d" Depends; done | tr ',|' '\n\n' |
       sed -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v -e '^$' -e '^kvrdx-' | sort -u)
# systemd as PID 1 with udev (the 9p and disk drivers load through it) and dbus (systemctl's
# view of the system), logrotate for the package's rotation file, e2fsprogs for the initramfs'
# view of the root file system, python3 for the loopback crash collector.
GUEST_PKGS=(systemd systemd-sysv udev dbus logrotate linux-image-amd64 initramfs-tools e2fsprogs python3 "${deps[@]}")
SUITE=$(. /etc/os-release && echo "$VERSION_CODENAME")

KERNEL_PKG=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[ -n "$KERNEL_PKG" ] || die "no amd64 kernel package in the apt lists (run apt-get update)"
# "package=candidate version" for each, from one apt-cache call (each call reads all the lists).
versions=$(apt-cache policy "$KERNEL_PKG" "${GUEST_PKGS[@]}" |
           awk '/^[^ ]/ { p = $1; sub(/:$/, "", p) } /Candidate:/ { printf "%s=%s ", p, $2 }')
versions=${versions% }
for p in "$KERNEL_PKG" "${GUEST_PKGS[@]}"; do
  [[ " $versions" == *" $p="* ]] && [[ " $versions" != *" $p=(none)"* ]] ||
    die "no candidate version of $p in the apt lists (run apt-get update)"
done

# Runs in the guest as a service once the system is up: mounts the share, says it booted,
# runs the scenario from the share (so a change to it needs no new image) and powers off.
ENTRY_SCRIPT=$(cat <<'ENTRY'
#!/bin/sh
# The guest's scenario runner, started by kvr-guest.service once the system is up.
mode=$(sed -n 's/.*kvr_mode=\([a-z]*\).*/\1/p' /proc/cmdline)
mkdir -p /mnt/kvr
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576 kvrshare /mnt/kvr; then
  echo "kvr-guest: the share could not be mounted"
  systemctl --no-block poweroff
  exit 1
fi
echo "$(cut -d' ' -f1 /proc/uptime)" >/mnt/kvr/results/booted
[ "$mode" = shell ] && exit 0
bash /mnt/kvr/systemd-guest-scenario.sh /mnt/kvr 2>&1 | tee /mnt/kvr/results/scenario.log
sync
umount /mnt/kvr
systemctl --no-block poweroff
ENTRY
)
ENTRY_UNIT=$(cat <<'UNIT'
[Unit]
Description=KVR-DX guest scenario
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/kvr-guest-entry
StandardOutput=journal+console
StandardError=journal+console
TimeoutStartSec=infinity

[Install]
WantedBy=multi-user.target
UNIT
)
# Timers that would run maintenance (apt, logrotate, fstrim, ...) in the middle of the scenario.
MASKED="apt-daily.timer apt-daily-upgrade.timer logrotate.timer dpkg-db-backup.timer e2scrub_all.timer fstrim.timer"

hash_of() { sha256sum | cut -c1-16; }
key=$( { echo "$SUITE $versions"; echo "$ENTRY_SCRIPT"; echo "$ENTRY_UNIT"; echo "$MASKED"; echo image-v1; } | hash_of)
IMAGE_DIR=$CACHE/image-$SUITE-$key

if [ ! -f "$IMAGE_DIR/root.img" ]; then
  say "making the guest image ($SUITE: $KERNEL_PKG, ${#GUEST_PKGS[@]} packages and their dependencies)"
  work=$CACHE/work-$key
  rm -rf "$work" "$IMAGE_DIR"
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
  include=$(IFS=,; echo "${GUEST_PKGS[*]}")
  mmdebstrap --quiet --variant=minbase --include="$include" "$SUITE" "$work/root" </dev/null
  r=$work/root
  echo "/dev/vda / ext4 rw 0 0" >"$r/etc/fstab"
  echo kvr-guest >"$r/etc/hostname"
  echo "127.0.1.1 kvr-guest" >>"$r/etc/hosts"
  # A fixed machine id: an empty one makes every boot of the snapshot a first boot.
  systemd-machine-id-setup --root="$r" >/dev/null
  chroot "$r" passwd -q -d root
  echo "$ENTRY_SCRIPT" >"$r/usr/local/sbin/kvr-guest-entry"
  chmod 755 "$r/usr/local/sbin/kvr-guest-entry"
  echo "$ENTRY_UNIT" >"$r/etc/systemd/system/kvr-guest.service"
  mkdir -p "$r/etc/systemd/system/multi-user.target.wants"
  ln -s /etc/systemd/system/kvr-guest.service "$r/etc/systemd/system/multi-user.target.wants/"
  for unit in $MASKED; do ln -sf /dev/null "$r/etc/systemd/system/$unit"; done
  rm -rf "$r"/usr/share/{doc,man,info,locale}/* "$r"/var/cache/apt/*.bin
  mkdir -p "$work/image"
  cp "$r"/boot/vmlinuz-* "$work/image/vmlinuz"
  cp "$r"/boot/initrd.img-* "$work/image/initrd.img"
  size_mib=$(( $(du -sm "$r" | cut -f1) + 768 ))
  mke2fs -q -t ext4 -L kvr-root -d "$r" "$work/image/root.img" "${size_mib}M"
  echo "$versions" | tr ' ' '\n' | grep . >"$work/image/versions.txt"
  mv "$work/image" "$IMAGE_DIR"
  rm -rf "$work"
  trap - EXIT
  # Images of earlier versions are of no further use.
  find "$CACHE" -mindepth 1 -maxdepth 1 -name "image-*" ! -name "image-$SUITE-$key" -exec rm -rf {} +
fi

# --- The share and the boot. ----------------------------------------------------------------

rm -rf "$SHARE"
mkdir -p "$RESULTS"
cp "${debs[@]}" "$SHARE/"
cp "$ROOT/tools/systemd-guest-scenario.sh" "$ROOT/tests/e2e/crash_collector.py" "$SHARE/"

boot() { # boot ACCEL LIMIT: runs the guest in the background; sets qemu_pid
  local accel=$1 limit=$2 cpu=max
  [ "$accel" = kvm ] && cpu=host
  rm -f "$RESULTS/booted"
  timeout -k 10 "$limit" qemu-system-x86_64 -accel "$accel" -cpu "$cpu" -smp 2 -m 2048 \
    -nographic -no-reboot -nic none \
    -kernel "$IMAGE_DIR/vmlinuz" -initrd "$IMAGE_DIR/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 quiet kvr_mode=$MODE" \
    -drive "file=$IMAGE_DIR/root.img,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$SHARE,mount_tag=kvrshare,security_model=none,multidevs=remap" \
    </dev/null >"$RESULTS/console-$accel.log" 2>&1 &
  qemu_pid=$!
}

# Some hosts' KVM hangs this kernel early in its boot: KVM is used only when the guest gets as
# far as the scenario within the probe's limit; otherwise the same boot is emulated, and the
# verdict is kept for this host kernel and guest kernel so later runs do not wait for it again.
KVM_VERDICT=$CACHE/kvm-hangs-$KERNEL_PKG-on-$(uname -r)

if [ "$MODE" = shell ]; then
  accel=tcg
  [ -w /dev/kvm ] && [ "$KVM" != no ] && [ ! -f "$KVM_VERDICT" ] && accel=kvm
  exec qemu-system-x86_64 -accel "$accel" -cpu max -smp 2 -m 2048 -nographic -no-reboot -nic none \
    -kernel "$IMAGE_DIR/vmlinuz" -initrd "$IMAGE_DIR/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 kvr_mode=shell" \
    -drive "file=$IMAGE_DIR/root.img,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$SHARE,mount_tag=kvrshare,security_model=none,multidevs=remap"
fi

say "prepared in $SECONDS s (image $(basename "$IMAGE_DIR"))"
start=$SECONDS
accel=tcg
if [ -w /dev/kvm ] && [ "$KVM" != no ] && [ -f "$KVM_VERDICT" ]; then
  say "KVM hung this guest on this host before ($KVM_VERDICT): emulating it"
elif [ -w /dev/kvm ] && [ "$KVM" != no ]; then
  boot kvm "$TIMEOUT"
  while [ ! -f "$RESULTS/booted" ] && kill -0 "$qemu_pid" 2>/dev/null && [ $((SECONDS - start)) -lt "$KVM_PROBE" ]; do
    sleep 1
  done
  if [ -f "$RESULTS/booted" ]; then
    accel=kvm
  else
    say "the guest did not boot under KVM within $KVM_PROBE s: emulating it instead"
    touch "$KVM_VERDICT"
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    start=$SECONDS
  fi
fi
if [ "$accel" = tcg ]; then
  boot tcg "$TIMEOUT"
fi
say "booting $KERNEL_PKG under $accel (time limit $TIMEOUT s)"
set +e
wait "$qemu_pid"
qemu_status=$?
set -e
say "the guest ran $((SECONDS - start)) s under $accel (booted after $(cat "$RESULTS/booted" 2>/dev/null || echo '?') s of its uptime)"
if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
  tail -n 40 "$RESULTS/console-$accel.log" | sed 's/^/  console: /'
  die "the guest did not finish within $TIMEOUT s"
fi
if [ ! -f "$RESULTS/status" ]; then
  tail -n 40 "$RESULTS/console-$accel.log" | sed 's/^/  console: /'
  die "the guest ended without results (qemu exit status $qemu_status)"
fi
# The guest's dumps, read here with the symbol files of the dbgsym package: the hardened unit
# must still let the dump writer record the whole crashed process.
STACKWALK=$(sed -n 's/^BREAKPAD_HOST_PREFIX:[A-Z]*=//p' "$ROOT/build/$PRESET/CMakeCache.txt" 2>/dev/null)/bin/minidump_stackwalk
dump_ok=1
if [ ! -x "$STACKWALK" ]; then
  say "FAIL: no minidump_stackwalk for the guest's dumps (run tools/install-deps.sh and configure $PRESET)"
  dump_ok=0
else
  symbols=$(mktemp -d)
  dpkg-deb -x "${debs[2]}" "$symbols"
  for entry in segv:SIGSEGV hang:SIGABRT; do
    how=${entry%%:*} signame=${entry#*:} dump=$RESULTS/dumps/${entry%%:*}.dmp
    if [ ! -f "$dump" ]; then
      say "FAIL: the guest sent back no $how dump"
      dump_ok=0
      continue
    fi
    "$STACKWALK" "$dump" "$symbols/usr/lib/debug/kvrdx/breakpad" >"$RESULTS/dumps/$how.txt" 2>"$RESULTS/dumps/$how.err" || true
    reason=$(grep -m1 '^Crash reason:' "$RESULTS/dumps/$how.txt" | tr -s ' ')
    named=$(grep -E -m1 '^ *[0-9]+  (core\.so|launcher)!' "$RESULTS/dumps/$how.txt" | sed 's/^ *//')
    say "$how dump: ${reason:-no crash reason}; first named frame: ${named:-none}"
    echo "$how dump read on the host: ${reason:-no crash reason}; ${named:-no named frame}" >>"$RESULTS/transcript.txt"
    if [[ "$reason" != *"$signame"* ]] || [ -z "$named" ]; then
      say "FAIL: the $how dump does not read as a $signame with named frames (see $RESULTS/dumps/$how.txt)"
      dump_ok=0
    fi
  done
  rm -rf "$symbols"
fi
echo "---- transcript (build/$PRESET/systemd-guest/results/transcript.txt)"
cat "$RESULTS/transcript.txt"
echo "----"
[ "$(cat "$RESULTS/status")" = passed ] || die "checks failed in the guest (all output: $RESULTS/scenario.log)"
[ "$dump_ok" = 1 ] || die "the guest's dumps do not read as they should"
say "all checks passed on Debian $SUITE with systemd"
