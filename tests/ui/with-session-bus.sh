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
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$work"
exit $rc
