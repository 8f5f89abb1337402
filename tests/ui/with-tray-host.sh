#!/usr/bin/env bash
# Runs a test on a virtual X display with a real notification area (trayer) on it.
set -u
command -v Xvfb >/dev/null && command -v trayer >/dev/null || {
  echo "with-tray-host: Xvfb and trayer are needed (scripts/setup installs them)" >&2
  exit 1
}
work=$(mktemp -d)
. "$(dirname "$0")/xvfb-display.sh"
trayer --edge top --align right --widthtype request --height 24 --SetDockType false \
  --transparent false >"$work/trayer.log" 2>&1 &
tray=$!
export HALVEX_TRAY_HOST_PID=$tray # lets a test restart the notification area
"$@"
rc=$?
kill "$tray" "$xvfb" 2>/dev/null
wait "$tray" "$xvfb" 2>/dev/null
rm -rf "$work"
exit $rc
