#!/usr/bin/env bash
# Runs a test with a Secret Service of its own: a private D-Bus session and
# GNOME Keyring, unlocked, their files in a temporary folder removed after.
# The bus starts no services of the desktop's: a locked keyring's unlock
# prompt then fails at once instead of waiting for a screen that is not
# there (and outliving the test).
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/data"
export XDG_RUNTIME_DIR="$tmp/run" KEYRING_HOME="$tmp/data"
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# The errors go through a file, not a pipe to a filter: a server the test
# restarts would keep such a pipe open, and the runner would wait for it.
rc=0
dbus-run-session --config-file="$tmp/bus.conf" -- bash -c '
    XDG_DATA_HOME="$KEYRING_HOME" HOME="$KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets <<<"test" >/dev/null
    exec "$@"' keyring "$@" 2>"$tmp/stderr" || rc=$?
grep -v "Failed to set fd limit" "$tmp/stderr" >&2 || true
exit $rc
