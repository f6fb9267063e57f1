#!/usr/bin/env bash
# Drives the real larkspan binary under sway with waybar as its tray (a StatusNotifierItem host), on
# Qt's wayland platform, headless, as a person would with a mouse. The app starts before the bar, as
# autostart at login may, and puts its cube in the bar's tray once that comes, with no window or dialog
# meanwhile; one click on the cube shows the models in waybar's own menu beside the icon, a click
# elsewhere closes it, and so on every click; the menu's "Search and Sort Models…" opens the whole panel
# as a floating window that fits the work area and closes with Escape; "Quit Larkspan" ends the app.
# Every outcome is checked in grim's screenshots and in sway's own tree of windows (swaymsg -t get_tree).
#
#   wayland-sway.sh BINARY [SHOTS_DIR]
#
# Run as root (CI): the compositor refuses root, so the session runs as the unprivileged user nobody
# with its own HOME and a 0700 XDG_RUNTIME_DIR, inside its own D-Bus session. Screenshots go to
# SHOTS_DIR (default: the binary's build folder/e2e-shots); sway-menu.png shows what one click shows.
# Exits non-zero at the first wrong outcome; every process it starts is stopped by its PID.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log() { printf 'e2e sway: %s\n' "$*" >&2; }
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
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$work/home" && stop_pid "$pid"
    done
    return 0
}

if [ "${1:-}" != "--session" ]; then
    [ "$(id -u)" -eq 0 ] || { log "FAIL: run as root: the session drops to the user nobody itself"; exit 1; }
    binary=$(readlink -f "${1:?usage: wayland-sway.sh BINARY [SHOTS_DIR]}")
    shots=$(readlink -f "${2:-$(dirname "$binary")/../../e2e-shots}")
    for tool in sway waybar grim swaymsg wtype wl-paste setpriv dbus-run-session convert; do
        command -v "$tool" >/dev/null || { log "FAIL: $tool is not installed"; exit 1; }
    done
    mkdir -p "$shots"
    work=$(mktemp -d /tmp/larkspan-sway.XXXXXX)
    trap 'stop_leftovers; rm -rf "$work"' EXIT
    mkdir -p "$work/home/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF" "$work/run" "$work/shots"
    truncate -s 2100000000 "$work/home/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF/corvid-3b-instruct.Q4_K_M.gguf"
    cp "$binary" "$work/larkspan"
    cp "$here/wl_pointer.py" "$here/screen.py" "$0" "$work/"
    chmod 0700 "$work/run"
    chown -R 65534:65534 "$work"
    chmod 0755 "$work"
    status=0
    timeout 240 setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 \
        dbus-run-session -- bash "$work/$(basename "$0")" --session "$work" || status=$?
    cp "$work"/shots/*.png "$shots/" 2>/dev/null || true
    for f in "$work"/*.log; do
        [ "$status" -ne 0 ] && [ -s "$f" ] && { log "--- $f"; tail -n 20 "$f" >&2; }
    done
    [ "$status" -eq 0 ] || { log "FAIL (status $status)"; exit "$status"; }
    log "screenshots in $shots: sway-menu.png (one click), sway-panel.png (the whole panel)"
    exit 0
fi

# ---------------------------------------------------------------------------------------------------
# The session, as nobody, inside dbus-run-session.
work=$2
shots=$work/shots
screen() { python3 "$work/screen.py" "$@"; }
click() { python3 "$work/wl_pointer.py" click "$1" "$2"; }
fail() {
    log "FAIL: $*"
    grim "$shots/sway-failure.png" 2>/dev/null || true
    exit 1
}

pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
}
trap cleanup EXIT

wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
        sleep 0.2
    done
}
shot() { grim "$shots/$1.png" || fail "grim could not take $1"; echo "$shots/$1.png"; }

cat >"$work/bar.json" <<'JSON'
{"position": "top", "height": 30, "modules-left": [], "modules-right": ["tray"], "tray": {"icon-size": 22}}
JSON
cat >"$work/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800
xwayland disable
CONF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=($!)
wait_for 20 "sway's socket" bash -c "ls '$XDG_RUNTIME_DIR'/wayland-? && ls '$XDG_RUNTIME_DIR'/sway-ipc.*"
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -n 1)")
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.* | head -n 1)
export WAYLAND_DISPLAY SWAYSOCK
has_watcher() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.kde.StatusNotifierWatcher | grep -q 'boolean true'
}
# The app starts before its tray, as at a login where autostart runs before the panel: it waits,
# showing nothing and asking nothing, and its cube appears once the bar's tray does.
QT_QPA_PLATFORM=wayland "$work/larkspan" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
sleep 3
kill -0 "$app" 2>/dev/null || fail "without a tray the app ended"
has_watcher && fail "a StatusNotifierWatcher is there before the bar"
[ -z "$(swaymsg -t get_tree | grep -o '"app_id": "larkspan"')" ] || fail "without a tray the app opened a window"
waybar -c "$work/bar.json" >"$work/waybar.log" 2>&1 &
pids+=($!)
wait_for 20 "waybar's StatusNotifierWatcher" has_watcher

# The cube: the one thing the bar's tray draws (anything but the bar's own colour there).
icon_showing() {
    local s
    s=$(shot sway-icon)
    screen content "$s" 900 0 380 26
}
wait_for 20 "the cube in waybar's tray, after the app that started first" icon_showing
sleep 1
shot sway-icon >/dev/null
read -r ix iy < <(screen content "$shots/sway-icon.png" 900 0 380 26) || fail "no cube found in the bar"
log "cube at $ix,$iy"
grep -q 'does not support setting window opacity' "$work/app.log" && fail "the app tried window opacity"

# A strip where the host's menu hangs from the icon (inside it, so its rows count one band each, and
# plain desktop below the bar when it is closed).
menu_x=$((ix - 280))
menu_rows() { screen bands "$1" "$menu_x" 31 240 150 || echo 0; }
# The menu's rows from its top edge: "TOP HEIGHT" lines, from y 14.
menu_spans() { screen spans "$1" "$menu_x" 14 240 150; }
app_windows() {
    swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "larkspan" or (node.get("window_properties") or {}).get("class") == "larkspan":
        yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
for n in walk(json.load(sys.stdin)):
    r = n["rect"]
    print(n.get("type"), r["x"], r["y"], r["width"], r["height"], "visible" if n.get("visible") else "hidden")
'
}

# One click shows the menu beside the icon, every single click; a click elsewhere closes it.
for round in 1 2 3; do
    click "$ix" "$iy"
    sleep 1
    s=$(shot "sway-menu-$round")
    rows=$(menu_rows "$s")
    [ "$rows" -ge 4 ] || fail "click $round on the cube shows $rows rows beside it, expected the menu"
    [ -z "$(app_windows)" ] || fail "click $round opened a window instead of the tray's menu: $(app_windows)"
    [ "$round" -eq 1 ] && cp "$s" "$shots/sway-menu.png"
    click 300 500
    sleep 0.7
    rows=$(menu_rows "$(shot "sway-closed-$round")")
    [ "$rows" -eq 0 ] || fail "a click elsewhere left $rows rows of the menu on the screen"
    log "click $round: menu shown, then closed by a click elsewhere"
done

# A model's submenu copies its key: the clipboard of the Wayland session holds it.
click "$ix" "$iy"
sleep 1
s=$(shot sway-menu-model)
# Its rows, separators included: two commands, a separator, the store's name, then the model.
read -r top height < <(menu_spans "$s" | sed -n 5p) || fail "the menu shows no model row"
click $((ix - 150)) $((14 + top + height / 2))
sleep 1
s2=$(shot sway-submenu)
# The submenu: what the click added to the screen, left of the menu (it has no room to the right).
read -r sx sy < <(python3 - "$s" "$s2" <<'PY'
import subprocess, sys
def raw(path):
    return subprocess.run(["convert", path, "-crop", "1280x400+0+0", "+repage", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
a, b = raw(sys.argv[1]), raw(sys.argv[2])
points = [(i // 3 % 1280, i // 3 // 1280) for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
left = [p for p in points if p[0] < 900]
if not left:
    sys.exit(1)
print((min(p[0] for p in left) + max(p[0] for p in left)) // 2, min(p[1] for p in left) + 22)
PY
) || fail "the model's submenu did not open"
log "submenu's first entry at $sx,$sy"
click "$sx" "$sy"
sleep 1
copied=$(timeout 5 wl-paste --no-newline 2>/dev/null || true)
[ "$copied" = "acme/corvid-3b-instruct-gguf" ] || fail "the clipboard holds \"$copied\", not the model's key"
log "Copy Key put $copied on the clipboard"

# The first entry opens the whole panel as a floating window inside the work area.
click "$ix" "$iy"
sleep 1
read -r top height < <(menu_spans "$(shot sway-menu-again)" | head -n 1) || fail "the menu did not show again"
click $((ix - 150)) $((14 + top + height / 2))
window_up() { [ -n "$(app_windows)" ]; }
wait_for 10 "the panel's window" window_up
sleep 1
read -r kind wx wy ww wh seen < <(app_windows)
log "panel window: $kind at $wx,$wy, $ww x $wh ($seen)"
[ "$kind" = "floating_con" ] || fail "the panel is a $kind, not a floating window"
[ "$wx" -ge 0 ] && [ "$wy" -ge 30 ] && [ $((wx + ww)) -le 1280 ] && [ $((wy + wh)) -le 800 ] ||
    fail "the panel's window ($ww x $wh at $wx,$wy) does not fit the work area below the bar"
s=$(shot sway-panel)
[ "$(screen bands "$s" $((wx + 3)) $((wy + 3)) $((ww - 6)) $((wh - 6)))" -ge 8 ] || fail "the panel's window shows no rows"
# The virtual keyboard wtype creates is new to the app: a first key and a pause let it take the
# keymap before the key that counts.
wtype -k Shift_L -s 600 -k Escape
window_gone() { [ -z "$(app_windows)" ]; }
wait_for 10 "Escape to close the panel" window_gone
log "the panel opened as a floating window and closed with Escape"

# "Quit Larkspan", the menu's last entry, ends the app. The menu's bottom edge is where its background
# meets the desktop's colour in a column of its left margin; the last row sits just above it.
click "$ix" "$iy"
sleep 1
s=$(shot sway-menu-quit)
[ "$(menu_rows "$s")" -ge 4 ] || fail "the menu did not show for Quit"
bottom=$(convert "$s" -crop "1x786+$((ix - 303))+14" +repage -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
rows = [data[i:i + 3] for i in range(0, len(data), 3)]
desktop = rows[-1]
edge = next((y for y, pixel in enumerate(rows) if y > 20 and pixel == desktop), len(rows))
print(14 + edge)')
log "the menu ends at y $bottom"
click $((ix - 150)) $((bottom - 17))
app_gone() { ! kill -0 "$app" 2>/dev/null; }
wait_for 10 "Quit Larkspan to end the app" app_gone
wait "$app" || fail "the app ended with status $? on Quit"
log "PASS"
