#!/usr/bin/env bash
# The panel as a screen reader sees it. Starts the real larkspan binary on a virtual X display under
# an XEmbed tray (trayer), inside a private session bus that carries at-spi2-core's accessibility bus
# (at-spi-bus-launcher), with Qt's AT-SPI bridge switched on as a running screen reader would switch
# it on; clicks the cube, and through pyatspi (a11y_tree.py) checks that the open panel is among the
# application's children, that its model rows, buttons, section header and total carry the names a
# reader reads, that nothing in it is an unnamed filler, that Down moves the reader's focus from row
# to row, that Tab shows a focus ring, that the Explore tab's rows (from the stand-in hub) and the list
# of download choices read right, and that the panel leaves the tree when Escape closes it.
#
#   run-a11y.sh BINARY [SHOTS_DIR]
#
# A screenshot of the open panel goes to SHOTS_DIR (default: the binary's build folder/e2e-shots).
# Exits non-zero at the first failed step. Every process it starts is stopped by its PID on the way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Debian's interpreter: pyatspi and GObject introspection are Debian packages.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
tree() { "$python" "$here/a11y_tree.py" "$@"; }
screen() { "$python" "$here/screen.py" "$@"; }

log() { printf 'a11y: %s\n' "$*" >&2; }
fail() {
    log "FAIL: $*"
    if [ -n "${shots:-}" ] && [ -n "${DISPLAY:-}" ]; then
        import -window root "$shots/a11y-failure.png" 2>/dev/null || true
    fi
    for f in "${work:-/nonexistent}"/*.log; do
        [ -s "$f" ] && { log "--- $f"; tail -n 20 "$f" >&2; }
    done
    exit 1
}

# Processes started by this shell, stopped in reverse order on exit.
pids=()
started() { pids+=("$1"); }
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
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${pids[i]}"
    done
    if [ -n "${owns_work:-}" ] && [ -n "${work:-}" ]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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

window_geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# The app's visible top-level windows, one id per line.
app_windows() {
    xwininfo -root -children 2>/dev/null | awk '/\("larkspan" "larkspan"\)/{print $1}' | while read -r w; do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
    done | sort || true
}
has_new_app_window() { [ -n "$(comm -13 <(printf '%s\n' "$1") <(app_windows) | head -n 1)" ]; }

# find_icon APP_PID: sets ix, iy to the cube's place: whatever differs from trayer's own colour.
find_icon() {
    local app=$1 icon="" host_window hx hy hw hh
    local deadline=$((SECONDS + 15))
    while [ -z "$icon" ]; do
        kill -0 "$app" 2>/dev/null || fail "larkspan exited under trayer"
        [ "$SECONDS" -lt "$deadline" ] || fail "no icon appeared in trayer"
        sleep 0.3
        import -window root "$work/panel.png"
        host_window=$(xdotool search --onlyvisible --class '^trayer$' | while read -r w; do
            read -r _ _ ww wh < <(window_geometry "$w")
            [ "$ww" -gt 20 ] && [ "$wh" -gt 20 ] && echo "$w"
        done | head -n 1)
        [ -n "$host_window" ] || continue
        read -r hx hy hw hh < <(window_geometry "$host_window")
        icon=$(screen content "$work/panel.png" $((hx + 2)) $((hy + 2)) $((hw - 4)) $((hh - 4)) || true)
    done
    read -r ix iy <<<"$icon"
    log "icon at $ix,$iy"
}

# ---------------------------------------------------------------------------------------------------
# Inside the private session bus: the accessibility bus, the tray, the app and the checks.
if [ "${1:-}" = "--inside-session" ]; then
    binary=$A11Y_BINARY shots=$A11Y_SHOTS work=$A11Y_WORK
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
    started $!
    # Asked without activating it, so that the launcher is the one started here.
    a11y_bus_up() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | grep -q 'boolean true'
    }
    wait_for 10 "the accessibility bus" a11y_bus_up

    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0xdcdcdc >"$work/trayer.log" 2>&1 &
    started $!
    wait_for 10 "trayer's panel" xdotool search --onlyvisible --class '^trayer$'

    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >"$work/larkspan.log" 2>&1 </dev/null &
    app_pid=$!
    started "$app_pid"
    find_icon "$app_pid"

    before=$(app_windows)
    xdotool mousemove "$ix" "$iy" click 1
    wait_for 10 "the panel to open" has_new_app_window "$before"
    panel=$(comm -13 <(printf '%s\n' "$before") <(app_windows) | head -n 1)
    # The pointer leaves the panel, so that only the keyboard moves the highlight.
    xdotool mousemove 10 700
    sleep 0.5
    import -window root "$shots/a11y-panel.png"
    log "screenshot $shots/a11y-panel.png"

    tree panel larkspan || fail "the open panel does not read right"
    tree focus larkspan "Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB" "Finch 7B Chat, GGUF Q5_K_M, 5.3 GB" ||
        fail "Down does not move the reader's focus through the rows"
    # Tab from the search field: the tab switcher, then the first section's fold button, whose ring
    # must show over the section's title (the frame above it: padding 5, tabs 36, search 34, rule 9).
    xdotool key Tab Tab
    sleep 0.3
    import -window root "$shots/a11y-focus.png"
    read -r px py _ _ < <(window_geometry "$panel")
    screen differs "$shots/a11y-panel.png" "$shots/a11y-focus.png" $((px + 1)) $((py + 84)) 150 26 ||
        fail "the focused fold button shows no focus ring"
    log "the focused fold button shows its ring ($shots/a11y-focus.png)"
    tree explore larkspan || fail "the Explore tab does not read right"
    xdotool key Escape
    tree closed larkspan || fail "the closed panel stays in the tree"
    log "passed"
    exit 0
fi

# ---------------------------------------------------------------------------------------------------
[ $# -ge 1 ] || { echo "usage: $0 BINARY [SHOTS_DIR]" >&2; exit 2; }
binary=$(realpath "$1")
[ -x "$binary" ] || fail "no binary at $1"
shots=${2:-$(dirname "$(dirname "$(dirname "$binary")")")/e2e-shots}
mkdir -p "$shots"
shots=$(realpath "$shots")
for tool in Xvfb xdotool import convert xwininfo trayer dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || fail "missing $tool (bash scripts/test.sh installs it)"
done
"$python" -c 'import pyatspi' 2>/dev/null || fail "missing pyatspi (bash scripts/test.sh installs python3-pyatspi)"

work=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-a11y.XXXXXX")
owns_work=1
fixture="$work/home"

# A home with two LM Studio models (sparse files), the welcome already offered, and no other store.
mkdir -p "$fixture/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF" "$fixture/.lmstudio/models/wrenlab/Finch-7B-Chat-GGUF" \
    "$fixture/.config/larkspan"
truncate -s 2100000000 "$fixture/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF/corvid-3b-instruct.Q4_K_M.gguf"
truncate -s 5300000000 "$fixture/.lmstudio/models/wrenlab/Finch-7B-Chat-GGUF/finch-7b-chat.Q5_K_M.gguf"
printf '[General]\nlarkspan.hasSeenWelcomePopover=true\n' >"$fixture/.config/larkspan/larkspan.conf"

export HOME="$fixture"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME SESSION_MANAGER OLLAMA_MODELS
unset QT_ACCESSIBILITY NO_AT_BRIDGE
# Nothing listens on port 1: no Ollama server of the machine running the check is asked.
export OLLAMA_HOST=127.0.0.1:1
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8

# The stand-in hub of the end-to-end run on a free loopback port.
"$python" -u "$here/fake_hub.py" >"$work/hub-port" 2>"$work/fake-hub.log" &
started $!
wait_for 10 "the fake hub" test -s "$work/hub-port"
export HF_ENDPOINT="http://127.0.0.1:$(head -n 1 "$work/hub-port")"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started $!
wait_for 10 "Xvfb" test -s "$work/display"
export DISPLAY=":$(head -n 1 "$work/display")"
log "display $DISPLAY"

A11Y_BINARY=$binary A11Y_SHOTS=$shots A11Y_WORK=$work dbus-run-session -- "$0" --inside-session </dev/null ||
    fail "the screen reader's view failed"
log "passed"
