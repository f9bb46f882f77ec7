#!/usr/bin/env bash
# Installs everything the build, the tests and CI need on a Debian 12 machine (run as root).
# Idempotent: a second run only checks what is already there.
#
#   tools/install-deps.sh            apt packages (host + arm64) and Breakpad for host and arm64
#   tools/install-deps.sh --no-arm64 skip the cross toolchain, the arm64 guest's tools and the
#                                    arm64 Breakpad build
set -euo pipefail

WANT_ARM64=1
for a in "$@"; do
  case "$a" in
    --no-arm64) WANT_ARM64=0 ;;
    *) echo "install-deps: unknown option '$a'" >&2; exit 2 ;;
  esac
done

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export DEBIAN_FRONTEND=noninteractive

need_apt=()
# qemu-system-x86, mmdebstrap and e2fsprogs (mke2fs) make and boot the Debian guest in which
# tools/test-systemd-guest.sh installs the packages. libcurl (HTTP for the orchestrator's
# sidecar and crash uploads), nlohmann's JSON, prometheus-cpp (metrics) and libedit (the admin
# client's prompt) are linked; prometheus brings promtool and a real scraper for the tests;
# podman, runc and tini build and run the container image.
HOST_PKGS=(build-essential g++ cmake ninja-build pkg-config libncurses-dev
           libgtest-dev libgmock-dev libbenchmark-dev tmux clang lld
           libclang-rt-14-dev valgrind libssl-dev python3 python3-yaml file
           clang-tidy clang-format cppcheck doxygen dpkg-dev lintian systemd
           qemu-system-x86 mmdebstrap e2fsprogs
           libcurl4-openssl-dev nlohmann-json3-dev libedit-dev
           libprometheus-cpp-core1.0 libprometheus-cpp-pull1.0
           prometheus podman runc tini)
# qemu-system-arm, mmdebstrap and cpio make the arm64 guest of tools/test-arm64-guest.sh.
ARM_PKGS=(g++-aarch64-linux-gnu qemu-user libncurses-dev:arm64 libgtest-dev:arm64
          libgmock-dev:arm64 libbenchmark-dev:arm64 libssl-dev:arm64
          libcurl4-openssl-dev:arm64 libedit-dev:arm64
          libprometheus-cpp-core1.0:arm64 libprometheus-cpp-pull1.0:arm64
          qemu-system-arm mmdebstrap cpio)

if [ "$WANT_ARM64" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
pkgs=("${HOST_PKGS[@]}")
[ "$WANT_ARM64" = 1 ] && pkgs+=("${ARM_PKGS[@]}")
# Node's own packaging already ships npm on some machines and conflicts with Debian's.
command -v npm >/dev/null || pkgs+=(npm)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "${pkgs[@]}"; do
  installed "$p" || need_apt+=("$p")
done
# prometheus-cpp's development package cannot be installed for two architectures at once. Its
# headers are the same for both, and the build links either architecture's libraries through
# their versioned names when that architecture's CMake package is missing
# (Server/core/metrics/CMakeLists.txt); so one of the two is enough, whichever is there.
installed prometheus-cpp-dev || installed prometheus-cpp-dev:arm64 || need_apt+=(prometheus-cpp-dev)
if [ ${#need_apt[@]} -gt 0 ]; then
  echo "install-deps: apt packages: ${need_apt[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need_apt[@]}"
fi

"$HERE/build-breakpad.sh" host
[ "$WANT_ARM64" = 1 ] && "$HERE/build-breakpad.sh" arm64
echo "install-deps: done"
