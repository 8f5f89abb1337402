#!/usr/bin/env bash
# Runs a test on a virtual X display with no notification area, on a session bus of its own:
# the test starts a tray host (trayer, or sni_host.py's watcher) when it wants one.
set -u
for tool in Xvfb xdpyinfo dbus-run-session trayer; do
  command -v "$tool" >/dev/null || {
    echo "with-session-bus: $tool is needed (scripts/setup installs it)" >&2
    exit 1
  }
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || {
  echo "with-session-bus: python3-dbus and python3-gi are needed (scripts/setup installs them)" >&2
  exit 1
}
work=$(mktemp -d)
. "$(dirname "$0")/xvfb-display.sh"
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$work"
exit $rc
