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
desktop=sway
# shellcheck source=lib/wayland-session.sh
source "$here/lib/wayland-session.sh"

if [ "${1:-}" != "--session" ]; then
    tools=(sway waybar grim swaymsg wtype wl-paste convert)
    check_outer "$@"
    work=""
    trap '[ -n "$work" ] && stop_leftovers && rm -rf "$work"' EXIT
    make_work "$here/wl_pointer.py"
    run_session 240
    exit 0
fi

# ---------------------------------------------------------------------------------------------------
# The session, as nobody, inside dbus-run-session.
session_side "$2"
grab() { grim "$1"; }
click() { python3 "$work/wl_pointer.py" click "$1" "$2"; }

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
# A window is what sway's own tree shows of the app; the menu is gone when none of its rows is left.
opened_window() { [ -n "$(app_windows)" ] && log "the app's windows: $(app_windows)"; }
menu_left() { [ "$(menu_rows "$1")" -ne 0 ]; }
each_click_shows_the_menu 4 300 500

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
