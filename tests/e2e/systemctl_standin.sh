#!/bin/sh
# systemctl for a chroot without systemd as PID 1: records each call and runs the unit's
# ExecStart= as its User= with its StateDirectory=, so that what the maintainer scripts start,
# stop and restart through deb-systemd-invoke really starts, stops and restarts. None of the
# unit's sandboxing is applied (systemd-analyze checks that part).
state=/run/systemctl-standin
mkdir -p "$state"
echo "$*" >> "$state/calls"
words=""
for a; do
    case $a in -*) ;; *) words="$words $a" ;; esac
done
# shellcheck disable=SC2086
set -- $words
action=$1
[ $# -gt 0 ] && shift

unit_file() {
    for d in /etc/systemd/system /usr/lib/systemd/system /lib/systemd/system; do
        [ -f "$d/$1" ] && { echo "$d/$1"; return 0; }
    done
    return 1
}
key() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
# A zombie (its parent, the namespace's first process, does not reap) counts as ended.
running() {
    [ -f "$state/$1.pid" ] || return 1
    s=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$(cat "$state/$1.pid")/status" 2>/dev/null)
    [ -n "$s" ] && [ "$s" != Z ]
}
wanted_links() {
    for t in $(key "$(unit_file "$1")" WantedBy); do echo "/etc/systemd/system/$t.wants/$1"; done
}
start() {
    running "$1" && return 0
    f=$(unit_file "$1") || { echo "Unit $1 not found." >&2; return 5; }
    user=$(key "$f" User)
    dir=$(key "$f" StateDirectory)
    if [ -n "$dir" ]; then
        mkdir -p "/var/lib/$dir"
        chown "$user:" "/var/lib/$dir"
        chmod 0700 "/var/lib/$dir"
    fi
    # In a session of its own, as systemd starts a service: apt runs the maintainer scripts on a
    # terminal of its own and its hang-up at the end would stop the station.
    # shellcheck disable=SC2046
    STATE_DIRECTORY=/var/lib/$dir setsid setpriv --reuid="$user" --regid="$user" --init-groups \
        $(key "$f" ExecStart) >> "$state/$1.log" 2>&1 < /dev/null &
    echo $! > "$state/$1.pid"
}
stop() {
    running "$1" || return 0
    pid=$(cat "$state/$1.pid")
    # As systemd does: TERM, a while to end (a loaded machine can take seconds), then KILL. A new
    # copy started while the old one still holds the port lock would end at once.
    kill -TERM "$pid"
    for _ in $(seq 300); do
        running "$1" || break
        sleep 0.1
    done
    if running "$1"; then
        kill -KILL "$pid"
        while running "$1"; do sleep 0.1; done
    fi
    rm -f "$state/$1.pid"
}

rc=0
case $action in
    daemon-reload) ;;
    start|stop) for u; do $action "$u" || rc=$?; done ;;
    restart) for u; do stop "$u"; start "$u" || rc=$?; done ;;
    try-restart) for u; do if running "$u"; then stop "$u"; start "$u" || rc=$?; fi; done ;;
    is-active) for u; do if running "$u"; then echo active; else echo inactive; rc=3; fi; done ;;
    is-enabled)
        for u; do
            l=$(wanted_links "$u" | head -n 1)
            if [ -n "$l" ] && [ -L "$l" ]; then echo enabled; else echo disabled; rc=1; fi
        done ;;
    enable)
        for u; do
            for l in $(wanted_links "$u"); do
                mkdir -p "$(dirname "$l")"
                ln -sf "$(unit_file "$u")" "$l"
            done
        done ;;
    *) echo "systemctl-standin: $action is not handled" >&2; rc=1 ;;
esac
exit $rc
