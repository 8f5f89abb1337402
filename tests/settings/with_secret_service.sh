#!/bin/sh
# Runs the given test inside a private session bus with an unlocked, throw-away keyring, so the
# Secret Service answers headless and the user's own keyring is never touched.
set -eu
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    exec "$@" # the test skips itself when no Secret Service answers
fi
exec dbus-run-session -- sh -c '
    HOME=$(mktemp -d) && export HOME XDG_RUNTIME_DIR="$HOME/run" XDG_DATA_HOME="$HOME/data"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$@"; rc=$?
    rm -rf "$HOME"
    exit $rc' sh "$@"
