#!/usr/bin/env bash
# Builds Larkspan, installs it for this user under ~/.local (binary, desktop entry, icon) and starts the
# installed app in the system tray, detached from the terminal. Run it again to rebuild and restart:
# the copy it started before is ended first (found by the PID file this script writes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# A tray app needs a desktop session; say so before spending any time on packages or the build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
Larkspan is a tray application and needs a desktop session, but no display was found (neither
DISPLAY nor WAYLAND_DISPLAY is set). Nothing was built or installed.

Run it from a terminal inside your desktop session (one with a system tray or panel):
    bash "$root/scripts/run.sh"

Or try it under a virtual display with a tray host:
    sudo apt-get install xvfb trayer
    Xvfb :99 -screen 0 1280x800x24 &
    DISPLAY=:99 trayer --edge top --align right --widthtype request --height 24 &
    DISPLAY=:99 bash "$root/scripts/run.sh"
MSG
    exit 1
fi

"$root/scripts/install-deps.sh" "$root/scripts/packages-run.txt"
build=$root/build
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
    -DLARKSPAN_TESTS=OFF -DLARKSPAN_BENCH=OFF -DLARKSPAN_ASSERTIONS=OFF -DLARKSPAN_SANITIZE=OFF

prefix=$HOME/.local
app=$prefix/bin/larkspan
state=${XDG_STATE_HOME:-$HOME/.local/state}/larkspan
pidfile=$state/run.pid
log=$state/larkspan.log
mkdir -p "$state"

# True while PID is a live (not zombie) larkspan process.
is_larkspan() {
    local stat
    [[ $1 =~ ^[0-9]+$ ]] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # /proc/PID/stat is "PID (COMM) STATE …"; COMM may itself hold spaces or parentheses.
    local comm=${stat#*(} rest=${stat##*) }
    comm=${comm%) *}
    [ "$comm" = larkspan ] && [ "${rest%% *}" != Z ]
}

# End the copy started by the previous run (only that PID) before installing over its binary.
if [ -r "$pidfile" ]; then
    old=$(head -n 1 "$pidfile")
    if is_larkspan "$old"; then
        echo "Ending the running Larkspan (PID $old)…"
        kill -TERM "$old" 2>/dev/null || true
        for _ in $(seq 100); do
            is_larkspan "$old" || break
            sleep 0.1
        done
        if is_larkspan "$old"; then
            echo "Larkspan (PID $old) did not exit within 10 s of SIGTERM; end it and run this again." >&2
            exit 1
        fi
    fi
    rm -f "$pidfile"
fi

cmake --install "$build" --prefix "$prefix"

[ -f "$log" ] && mv -f "$log" "$log.1"
# setsid: a session of its own, so closing the terminal does not end the app; nohup for good measure.
# Started from this non-interactive shell setsid does not fork, so $! is the app's own PID.
nohup setsid "$app" "$@" </dev/null >"$log" 2>&1 &
pid=$!
echo "$pid" >"$pidfile"
sleep 1
if ! is_larkspan "$pid"; then
    rm -f "$pidfile"
    status=0
    wait "$pid" || status=$?
    if [ "$status" -eq 0 ]; then
        # Only one Larkspan runs per user: a copy this script did not start (from the application menu,
        # at login) is running, and the new one ended after asking it to open its menu.
        echo "Another Larkspan, not started by this script, is already running; quit it (Quit Larkspan in its menu) and run this again to start the new build." >&2
        exit 1
    fi
    echo "Larkspan exited at once; its log ($log) says:" >&2
    tail -n 20 "$log" >&2
    exit 1
fi
echo "Larkspan is running (PID $pid), installed in $prefix; log: $log"
case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "Note: $prefix/bin is not on PATH; start Larkspan from the application menu or as $app." ;;
esac
