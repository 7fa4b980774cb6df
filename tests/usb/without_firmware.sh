#!/bin/sh
# Runs a test program under umockdev's preload library with none of
# libsigrok's firmware to be found, as on a machine without the firmware
# packages: in a mount namespace of its own, an empty folder lies over
# /usr/share/sigrok-firmware, which libsigrok searches whatever its
# environment says, and the XDG data folders are empty too.
# Usage: without_firmware.sh PROGRAM [ARGUMENT...]
empty=$(mktemp -d) || exit 1
trap 'rmdir "$empty"' EXIT
export XDG_DATA_HOME="$empty" XDG_DATA_DIRS="$empty"
unset SIGROK_FIRMWARE_DIR
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "SKIP: this user may not make a mount namespace"
    exit 77
fi
unshare --user --map-root-user --mount sh -c 'mount --bind "$1" /usr/share/sigrok-firmware && shift && exec "$@"' \
    sh "$empty" "$(dirname "$0")/under_umockdev.sh" "$@"
