#!/usr/bin/env bash
# Runs a test with a Secret Service of its own: a private D-Bus session and
# GNOME Keyring, unlocked, their files in a temporary folder removed after.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/data"
export XDG_RUNTIME_DIR="$tmp/run" KEYRING_HOME="$tmp/data"
dbus-run-session -- bash -c '
    XDG_DATA_HOME="$KEYRING_HOME" HOME="$KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets <<<"test" >/dev/null
    exec "$@"' keyring "$@" 2> >(grep -v "Failed to set fd limit" >&2)
