#!/usr/bin/env bash
# Drives the real larkspan binary in a KDE Plasma session (KWin Wayland nested on an Xvfb display, with
# kded's StatusNotifierWatcher and plasmashell's system tray), on Qt's wayland platform, as a person
# would with a mouse: one click on the cube shows the models in Plasma's own menu beside the icon, a
# click elsewhere closes it, and so on every click; the menu's "Search and Sort Models…" opens the whole
# panel as a window, which Escape closes; "Quit Larkspan" ends the app. Outcomes are checked in
# screenshots of the display (ImageMagick's import) and by the app's process.
#
#   wayland-kwin.sh BINARY [SHOTS_DIR]
#
# Run as root (CI): KWin refuses root, so the session runs as the unprivileged user nobody with its own
# HOME and a 0700 XDG_RUNTIME_DIR inside its own D-Bus session (KWin runs from a plain copy: the
# container refuses to exec the installed binary, which carries file capabilities). Screenshots go to
# SHOTS_DIR (default: the binary's build folder/e2e-shots); kwin-menu.png shows what one click shows.
# Exits non-zero at the first wrong outcome; every process it starts is stopped by its PID.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop=kwin
# shellcheck source=lib/wayland-session.sh
source "$here/lib/wayland-session.sh"

if [ "${1:-}" != "--session" ]; then
    tools=(kwin_wayland plasmashell kded5 Xvfb xdotool import)
    check_outer "$@"
    display=70
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    work=""
    xvfb=""
    finish() {
        [ -n "$work" ] && stop_leftovers
        [ -n "$xvfb" ] && stop_pid "$xvfb"
        [ -n "$work" ] && rm -rf "$work"
        return 0
    }
    trap finish EXIT
    make_work "$(command -v kwin_wayland)"
    welcome_seen
    Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    run_session 300 HOST_DISPLAY=":$display"
    exit 0
fi

# ---------------------------------------------------------------------------------------------------
# The session, as nobody, inside dbus-run-session.
session_side "$2"
grab() { import -display "$HOST_DISPLAY" -window root "$1"; }
click() { DISPLAY=$HOST_DISPLAY xdotool mousemove "$1" "$2" click 1; }
has_name() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" |
        grep -q 'boolean true'
}

export XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
DISPLAY=$HOST_DISPLAY "$work/kwin_wayland" --x11-display "$HOST_DISPLAY" --width 1280 --height 800 --xwayland \
    --socket larkspan-kwin >"$work/kwin.log" 2>&1 &
pids+=($!)
wait_for 30 "KWin's socket" test -S "$XDG_RUNTIME_DIR/larkspan-kwin"
export WAYLAND_DISPLAY=larkspan-kwin QT_QPA_PLATFORM=wayland
/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$work/activities.log" 2>&1 &
pids+=($!)
kded5 >"$work/kded.log" 2>&1 &
pids+=($!)
wait_for 30 "kded" has_name org.kde.kded5
dbus-send --session --print-reply --reply-timeout=30000 --dest=org.kde.kded5 /kded org.kde.kded5.loadModule \
    string:statusnotifierwatcher >/dev/null || fail "kded did not load its statusnotifierwatcher module"
wait_for 10 "the StatusNotifierWatcher" has_name org.kde.StatusNotifierWatcher
plasmashell >"$work/plasma.log" 2>&1 &
pids+=($!)
# The panel is drawn once the wallpaper and the panel's bottom row have settled.
panel_up() { screen differs "$(shot kwin-start)" "$shots/kwin-black.png" 0 760 1280 40; }
convert -size 1280x800 xc:black "$shots/kwin-black.png"
wait_for 60 "plasmashell's panel" panel_up
sleep 8
before=$(shot kwin-before)

"$work/larkspan" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
# The cube: the leftmost change in the tray's part of the panel (the clock at its right end aside).
icon_x() {
    local now
    now=$(shot kwin-icon)
    python3 - "$before" "$now" <<'PY'
import subprocess, sys
def raw(path):
    return subprocess.run(["convert", path, "-crop", "300x40+830+760", "+repage", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
a, b = raw(sys.argv[1]), raw(sys.argv[2])
changed = [i // 3 % 300 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
if not changed:
    sys.exit(1)
print(830 + min(changed) + 10)
PY
}
wait_for 30 "the cube in Plasma's tray" icon_x
ix=$(icon_x)
iy=778
sleep 2
before=$(shot kwin-before-click)
log "cube at $ix,$iy"
grep -q 'does not support setting window opacity' "$work/app.log" && fail "the app tried window opacity"

# Plasma's menu opens above the icon, against the screen's right edge: a strip inside it.
menu_rows() { screen bands "$1" 1030 560 220 190 || echo 0; }
# The menu, not the panel's window in the middle of the screen.
opened_window() { screen differs "$before" "$1" 300 200 500 300; }
menu_left() { screen differs "$before" "$1" 850 300 430 455; }
each_click_shows_the_menu 8 400 300

# The first entry opens the whole panel as a window, which Escape closes.
click "$ix" "$iy"
sleep 1.5
s=$(shot kwin-menu-again)
[ "$(menu_rows "$s")" -ge 8 ] || fail "the menu did not show again"
# The menu's top edge. Its width follows its longest line, so its left edge is found first: along a
# row of its bottom margin (no text there), leftwards from the screen's right edge while the menu's
# background lasts; then up a column of its left margin, where no text or separator is drawn.
top=$(convert "$s" -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
width = 1280
def at(x, y):
    i = (y * width + x) * 3
    return data[i:i + 3]
y = 750
background = at(1270, y)
left = 1270
while left > 0 and at(left - 1, y) == background:
    left -= 1
column = left + 3
while y > 0 and at(column, y - 1) == background:
    y -= 1
print(y)')
log "the menu starts at y $top"
click 1100 $((top + 15))
panel_shown() { screen differs "$before" "$(shot kwin-panel)" 440 200 400 300; }
wait_for 10 "the panel's window" panel_shown
sleep 1
s=$(shot kwin-panel)
[ "$(screen bands "$s" 470 250 340 250)" -ge 6 ] || fail "the panel's window shows no rows"
DISPLAY=$HOST_DISPLAY xdotool key Escape
panel_gone() { ! screen differs "$before" "$(shot kwin-panel-closed)" 440 200 400 300; }
wait_for 10 "Escape to close the panel" panel_gone
log "the panel opened as a window and closed with Escape"

# "Quit Larkspan", the menu's last row, just above the panel, ends the app.
click "$ix" "$iy"
sleep 1.5
[ "$(menu_rows "$(shot kwin-menu-quit)")" -ge 8 ] || fail "the menu did not show for Quit"
read -r top height < <(screen spans "$shots/kwin-menu-quit.png" 1030 560 220 195 | tail -n 1)
click 1100 $((560 + top + height / 2))
app_gone() { ! kill -0 "$app" 2>/dev/null; }
wait_for 10 "Quit Larkspan to end the app" app_gone
wait "$app" || fail "the app ended with status $? on Quit"
log "PASS"
