#!/usr/bin/env bash
# Runs a test on a private headless Wayland compositor: weston with its own runtime folder
# (0700, or weston warns) and a socket name of its own, so parallel runs never meet. A line of
# the Wayland plugin on the test's error output fails the run, also one printed while the
# toolkit starts, before the test could see it.
set -u
command -v weston >/dev/null || {
  echo "with-weston: weston is needed (scripts/setup installs it)" >&2
  exit 1
}
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/run
mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=halvex-wayland-$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 200); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
  echo "with-weston: weston did not start:" >&2
  cat "$work/weston.log" >&2
  kill "$compositor" 2>/dev/null
  rm -rf "$work"
  exit 1
fi
export WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland
unset DISPLAY # no way back to X
"$@" 2>"$work/stderr"
rc=$?
cat "$work/stderr" >&2
if grep -q 'qt\.qpa' "$work/stderr"; then
  echo "with-weston: the toolkit warned on the terminal:" >&2
  grep 'qt\.qpa' "$work/stderr" >&2
  [ $rc -eq 0 ] && rc=1
fi
kill "$compositor" 2>/dev/null
wait "$compositor" 2>/dev/null
rm -rf "$work"
exit $rc
