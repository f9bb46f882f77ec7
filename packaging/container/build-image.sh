#!/usr/bin/env bash
# Builds the server's container image from the project's Debian package, tagged
# <name>:<version> and <name>:latest.
#
#   packaging/container/build-image.sh [--package DEB] [--name NAME] [--base IMAGE]
#
#   --package  the kvrdx-server package (default: the one in build/release/packages)
#   --name     the image's name (default localhost/kvrdx-server)
#   --base     build FROM this Debian 12 image and read its package lists (needs a registry and
#              the network, e.g. docker.io/library/debian:bookworm-slim); without it the base is
#              made here, so that nothing is ever pulled
#
# The base made here: a Debian 12 root file system from mmdebstrap --variant=minbase with the
# package's runtime dependencies and tini, /usr merged, without manuals, documentation (copyright files
# kept) and translations, imported with podman import. The tarball is cached in
# <cache>/container, keyed by the versions of the packages it is made of, and the imported base
# image is removed again once the image is built. The build runs with --network none.
#
# Environment:
#   KVR_DEPS_CACHE   cache folder (default /var/cache/kvrdx)
#   KVR_PODMAN       the podman command with its global options (default: podman --runtime runc)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/packaging/container
NAME=localhost/kvrdx-server
PACKAGE=
BASE=
while [ $# -gt 0 ]; do
  case "$1" in
    --package) [ $# -ge 2 ] || { echo "build-image: --package needs a file" >&2; exit 2; }; PACKAGE=$2; shift ;;
    --name) [ $# -ge 2 ] || { echo "build-image: --name needs a name" >&2; exit 2; }; NAME=$2; shift ;;
    --base) [ $# -ge 2 ] || { echo "build-image: --base needs an image" >&2; exit 2; }; BASE=$2; shift ;;
    *) echo "build-image: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "build-image: $*"; }
die() { echo "build-image: $*" >&2; exit 1; }

read -r -a PODMAN <<<"${KVR_PODMAN:-podman --runtime runc}"
# What this machine needs for any container, RUN steps included: the default limits cannot be
# set here.
ULIMITS=(--ulimit nofile=20000:20000 --ulimit nproc=32768:32768)

if [ -z "$PACKAGE" ]; then
  found=("$ROOT"/build/release/packages/kvrdx-server_*_amd64.deb)
  [ ${#found[@]} = 1 ] && [ -f "${found[0]}" ] ||
    die "not one kvrdx-server package in build/release/packages (tools/check-packages.sh makes it): ${found[*]}"
  PACKAGE=${found[0]}
fi
[ -f "$PACKAGE" ] || die "no package $PACKAGE"
VERSION=$(dpkg-deb -f "$PACKAGE" Version)
ARCH=$(dpkg-deb -f "$PACKAGE" Architecture)

context=$(mktemp -d)
base_image=
cleanup() {
  rm -rf "$context"
  if [ -n "$base_image" ]; then "${PODMAN[@]}" rmi -f "$base_image" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
cp "$PACKAGE" "$context/kvrdx-server.deb"
cp "$HERE/container-start" "$HERE/container-health" "$context/"

build_args=(--build-arg "VERSION=$VERSION")
if [ -n "$BASE" ]; then
  build_args+=(--build-arg "BASE=$BASE" --build-arg APT_UPDATE=1)
  network=()
else
  command -v mmdebstrap >/dev/null || die "mmdebstrap is missing: run tools/install-deps.sh"
  # The package's dependencies, whatever they are in this version, and the first process.
  mapfile -t deps < <(dpkg-deb -f "$PACKAGE" Depends | tr ',|' '\n\n' |
         sed -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v -e '^$' | sort -u)
  BASE_PKGS=(tini "${deps[@]}")
  SUITE=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # "package=candidate version" for each, from one apt-cache call; the key changes when any
  # of them does, and with the recipe below.
  versions=$(apt-cache policy "${BASE_PKGS[@]}" |
             awk '/^[^ ]/ { p = $1; sub(/:$/, "", p) } /Candidate:/ { printf "%s=%s ", p, $2 }')
  for p in "${BASE_PKGS[@]}"; do
    [[ " $versions" == *" $p="* ]] && [[ " $versions" != *" $p=(none)"* ]] ||
      die "no candidate version of $p in the apt lists (run apt-get update)"
  done
  DPKG_OPTS=(path-exclude=/usr/share/man/* path-exclude=/usr/share/info/* path-exclude=/usr/share/locale/*
             path-exclude=/usr/share/doc/* path-include=/usr/share/doc/*/copyright
             path-include=/usr/share/doc/kvrdx-server/*)
  key=$( { echo "$SUITE $ARCH $versions"; echo "${DPKG_OPTS[*]}"; echo container-base-v2-merged-usr; } |
         sha256sum | cut -c1-16)
  CACHE=${KVR_DEPS_CACHE:-/var/cache/kvrdx}/container
  tarball=$CACHE/base-$SUITE-$key.tar
  if [ ! -f "$tarball" ]; then
    say "making the base ($SUITE, minbase with ${BASE_PKGS[*]})"
    mkdir -p "$CACHE"
    dpkg_args=()
    for o in "${DPKG_OPTS[@]}"; do dpkg_args+=(--dpkgopt="$o"); done
    include=$(IFS=,; echo "${BASE_PKGS[*]}")
    # The package lists and apt's caches would only make the image larger: nothing in it
    # installs from the network.
    # merged-usr: /bin, /lib and /sbin as links made by mmdebstrap itself, instead of the
    # usrmerge package, which would bring 45 MB of perl.
    mmdebstrap --quiet --variant=minbase --architectures="$ARCH" --include="$include" "${dpkg_args[@]}" \
      --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
      --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/* "$1"/var/log/apt/* "$1"/var/log/dpkg.log' \
      "$SUITE" "$CACHE/part-$key.tar" </dev/null
    mv "$CACHE/part-$key.tar" "$tarball"
    # Bases of earlier versions are of no further use.
    find "$CACHE" -mindepth 1 -maxdepth 1 \( -name "base-*.tar" -o -name "part-*.tar" \) \
      ! -name "base-$SUITE-$key.tar" -delete
  fi
  base_image=localhost/kvrdx-base:$key-$$
  "${PODMAN[@]}" import --quiet "$tarball" "$base_image" >/dev/null
  build_args+=(--build-arg "BASE=$base_image" --build-arg APT_UPDATE=0)
  network=(--network none)
fi

# The image these tags named before, removed once nothing names it any more.
previous=$("${PODMAN[@]}" image inspect --format '{{.Id}}' "$NAME:$VERSION" 2>/dev/null || true)
say "building $NAME:$VERSION from $(basename "$PACKAGE")"
# --format docker: the OCI image format has no place for HEALTHCHECK, and podman drops it.
"${PODMAN[@]}" build --quiet --layers=false --format docker "${network[@]}" "${ULIMITS[@]}" "${build_args[@]}" \
  --tag "$NAME:$VERSION" --tag "$NAME:latest" --file "$HERE/Containerfile" "$context" >/dev/null
say "built $NAME:$VERSION ($("${PODMAN[@]}" image inspect --format '{{.Size}}' "$NAME:$VERSION") bytes)"
current=$("${PODMAN[@]}" image inspect --format '{{.Id}}' "$NAME:$VERSION")
if [ -n "$previous" ] && [ "$previous" != "$current" ]; then
  "${PODMAN[@]}" rmi "$previous" >/dev/null 2>&1 || true
fi
