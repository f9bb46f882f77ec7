#!/bin/sh
# Runs an aarch64 program for the cross build's tests: directly on an arm64 machine (a real one,
# or the full-system guest of tools/test-arm64-guest.sh), under qemu-user anywhere else.
if [ "$(uname -m)" = aarch64 ]; then
  exec "$@"
fi
exec qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"
