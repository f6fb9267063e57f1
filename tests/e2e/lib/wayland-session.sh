# What the Wayland sessions' end-to-end scripts (../wayland-*.sh) share; each sources it after setting
# `desktop` (its name in logs and screenshots) and defines `grab FILE` (a screenshot of the session) for
# the session side. Every script runs twice: first as root, where `make_work` builds a work folder with
# a fixture home and `run_session` hands it to the unprivileged user nobody and runs the script again
# (`--session WORK`) inside a D-Bus session of its own; then as nobody, where `fail`, `wait_for`,
# `shot` and `pids` (stopped in reverse order on exit) serve its steps.

log() { printf 'e2e %s: %s\n' "$desktop" "$*" >&2; }

stop_pid() {
    local pid=$1
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 30); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Stops what the session's programs started on their own and left running (kconf_update, services the
# bus activated): every process whose environment names this run's home, each by its PID.
stop_leftovers() {
    local pid
    for pid in $(pgrep -u 65534 || true); do
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "HOME=$work/home" && stop_pid "$pid"
    done
    return 0
}

# As root: checks the arguments (BINARY [SHOTS_DIR]) and the array `tools`, and sets `binary`, `shots`
# and `script`.
check_outer() {
    [ "$(id -u)" -eq 0 ] || { log "FAIL: run as root: the session drops to the user nobody itself"; exit 1; }
    script=$(basename "$0")
    binary=$(readlink -f "${1:?usage: $script BINARY [SHOTS_DIR]}")
    shots=$(readlink -f "${2:-$(dirname "$binary")/../../e2e-shots}")
    local tool
    for tool in setpriv dbus-run-session "${tools[@]}"; do
        command -v "$tool" >/dev/null || { log "FAIL: $tool is not installed"; exit 1; }
    done
    mkdir -p "$shots"
}

# As root: `work`, a folder for nobody with the fixture home (one LM Studio model), the binary as
# `larkspan`, this script, this file (in lib/, as here) and the FILEs given beside it.
make_work() {
    work=$(mktemp -d "/tmp/larkspan-$desktop.XXXXXX")
    mkdir -p "$work/home/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF" "$work/run" "$work/shots"
    truncate -s 2100000000 "$work/home/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF/corvid-3b-instruct.Q4_K_M.gguf"
    cp "$binary" "$work/larkspan"
    mkdir -p "$work/lib"
    cp "$here/lib/wayland-session.sh" "$work/lib/"
    cp "$0" "$here/screen.py" "$@" "$work/"
}

# As root: marks the welcome as offered, so its notification does not lie over the screenshots.
welcome_seen() {
    mkdir -p "$work/home/.config/larkspan"
    printf '[General]\nlarkspan.hasSeenWelcomePopover=true\n' >"$work/home/.config/larkspan/larkspan.conf"
}

# As root: runs the session side as nobody for at most SECONDS, with the VAR=VALUE pairs given in its
# otherwise empty environment; copies its screenshots out, and on failure shows its logs and exits.
run_session() {
    local limit=$1
    shift
    chmod 0700 "$work/run"
    chown -R 65534:65534 "$work"
    chmod 0755 "$work"
    local status=0
    timeout "$limit" setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 "$@" \
        dbus-run-session -- bash "$work/$script" --session "$work" || status=$?
    cp "$work"/shots/*.png "$shots/" 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        local f
        for f in "$work"/*.log; do [ -s "$f" ] && { log "--- $f"; tail -n 20 "$f" >&2; }; done
        log "FAIL (status $status)"
        exit "$status"
    fi
    log "screenshots in $shots: $desktop-menu.png (one click), $desktop-panel.png (the whole panel)"
}

# The session side's helpers, as nobody: `work` and `shots` from the arguments.
session_side() {
    work=$1
    shots=$work/shots
    pids=()
    trap stop_session_pids EXIT
}
stop_session_pids() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
}
screen() { python3 "$work/screen.py" "$@"; }
fail() {
    log "FAIL: $*"
    grab "$shots/$desktop-failure.png" 2>/dev/null || true
    exit 1
}
# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
        sleep 0.2
    done
}
# shot NAME: a screenshot of the session as shots/NAME.png, whose path it prints.
shot() { grab "$shots/$1.png" || fail "could not take $1"; echo "$shots/$1.png"; }

# Three separate clicks on the cube at `ix`,`iy`: each must show at least LEAST rows of the tray's menu
# (`menu_rows SHOT` counts them) and no window of the app (`opened_window SHOT` fails), and a click at
# X Y elsewhere must close the menu again (`menu_left SHOT` fails). The first shot is kept as
# DESKTOP-menu.png, what one click shows.
each_click_shows_the_menu() {
    local least=$1 x=$2 y=$3 round s rows
    for round in 1 2 3; do
        click "$ix" "$iy"
        sleep 1.5
        s=$(shot "$desktop-menu-$round")
        rows=$(menu_rows "$s")
        [ "$rows" -ge "$least" ] || fail "click $round on the cube shows $rows rows beside it, expected the menu"
        opened_window "$s" && fail "click $round opened a window instead of the tray's menu"
        [ "$round" -eq 1 ] && cp "$s" "$shots/$desktop-menu.png"
        click "$x" "$y"
        sleep 1
        menu_left "$(shot "$desktop-closed-$round")" && fail "a click elsewhere left the menu on the screen"
        log "click $round: menu shown, then closed by a click elsewhere"
    done
}
