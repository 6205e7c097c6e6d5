#!/usr/bin/env bash
# Runs a command as on a system without Qt's Wayland platform plugin (package qt6-wayland): in
# a mount namespace of its own, Qt's platform plugin folder shows a copy of itself without
# the Wayland plugins. Needs root and unshare; exits with status 77 when it cannot hide them.
#   tests/without_wayland_plugin.sh SCRATCH COMMAND...
# SCRATCH is an empty folder for the copy, which the caller removes.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 SCRATCH COMMAND..." >&2; exit 2; }
scratch=$1
shift
platforms=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' -print -quit)
platforms=${platforms%/*}
if [ "$(id -u)" -ne 0 ] || [ -z "$platforms" ] || ! unshare --mount true 2>/dev/null; then
  echo "cannot hide Qt's Wayland plugin: needs root, unshare and Qt's platform plugins" >&2
  exit 77
fi
find "$platforms" -maxdepth 1 -name '*.so' ! -name 'libqwayland*' -exec cp {} "$scratch" \; ||
  exit 1
exec unshare --mount sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
  "$scratch" "$platforms" "$@"
