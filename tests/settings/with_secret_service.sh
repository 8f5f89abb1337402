#!/bin/sh
# Runs the given test inside a private session bus with a throw-away keyring, so the Secret
# Service answers headless and the user's own keyring is never touched.
#   with_secret_service.sh [--unlocked|--no-default|--locked] TEST...
# --unlocked (the default): a default collection, unlocked. --no-default: the keyring runs but
# holds no collection yet. --locked: the default collection exists and is locked. The state is
# passed to the test as HALVEX_KEYRING_STATE.
set -eu
state=unlocked
case "${1:-}" in
--unlocked) state=unlocked; shift ;;
--no-default) state=no-default; shift ;;
--locked) state=locked; shift ;;
esac
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    exec "$@" # the test skips itself when no Secret Service answers
fi
exec dbus-run-session -- sh -c '
    state=$1; shift
    HOME=$(mktemp -d) && export HOME
    export XDG_RUNTIME_DIR="$HOME/run" XDG_DATA_HOME="$HOME/data" HALVEX_KEYRING_STATE="$state"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    keyring_pid() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
            sed -n "s/^ *uint32 //p"
    }
    case "$state" in
    unlocked) printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null ;;
    no-default) gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 ;;
    locked)
        # Made unlocked once, then the daemon is ended and started again without a password.
        printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        pid=""
        for _ in $(seq 50); do
            pid=$(keyring_pid 2>/dev/null) && [ -n "$pid" ] && break
            sleep 0.1
        done
        kill "$pid"
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
        gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 ;;
    esac
    "$@"; rc=$?
    rm -rf "$HOME"
    exit $rc' sh "$state" "$@"
