#!/usr/bin/env bash
# Drives the real larkspan binary in a GNOME Shell session (nested on an Xvfb display, with the
# AppIndicator extension as the tray), on Qt's wayland platform, as a person would with a mouse: one
# click on the cube shows the models in the extension's own menu beside the icon, a click elsewhere
# closes it, and so on every click (the extension opens an item's menu on every click, where an item
# without one gets Activate only on a double click once it has answered one); the menu's "Search and
# Sort Models…" opens the whole panel as a window, which Escape closes; "Quit Larkspan" ends the app.
# Outcomes are checked in screenshots of the display (ImageMagick's import; GNOME tells scripts no
# window geometry) and by the app's process.
#
#   wayland-gnome.sh BINARY [SHOTS_DIR]
#
# Run as root (CI): GNOME Shell refuses root, so the session runs as the unprivileged user nobody with
# its own HOME, a 0700 XDG_RUNTIME_DIR, its own D-Bus session and a private system bus. Screenshots go
# to SHOTS_DIR (default: the binary's build folder/e2e-shots); gnome-menu.png shows what one click shows.
# Exits non-zero at the first wrong outcome; every process it starts is stopped by its PID.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop=gnome
# shellcheck source=lib/wayland-session.sh
source "$here/lib/wayland-session.sh"

if [ "${1:-}" != "--session" ]; then
    tools=(gnome-shell gsettings dbus-daemon Xvfb xdotool import)
    check_outer "$@"
    display=80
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
    make_work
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

# GNOME Shell wants a system bus (logind, accounts): a private one that activates nothing.
mkdir -p "$work/system-bus"
cat >"$work/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system-bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$work/system-bus.conf" >"$work/system-bus.log" 2>&1 &
pids+=($!)
wait_for 10 "the private system bus" test -S "$work/system-bus/socket"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system-bus/socket
gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
gsettings set org.gnome.shell disable-user-extensions false
MUTTER_DEBUG_DUMMY_MODE_SPECS=1280x800 XDG_SESSION_TYPE=wayland DISPLAY=$HOST_DISPLAY \
    gnome-shell --nested --wayland --wayland-display larkspan-gnome >"$work/shell.log" 2>&1 &
shell=$!
pids+=($shell)
wait_for 30 "GNOME Shell's socket" test -S "$XDG_RUNTIME_DIR/larkspan-gnome"
# What a GNOME session tells its programs, so the app knows whose tray reads its menu.
export WAYLAND_DISPLAY=larkspan-gnome QT_QPA_PLATFORM=wayland XDG_CURRENT_DESKTOP=GNOME
# The shell starts in its overview; Escape leaves it for the empty desktop.
sleep 8
DISPLAY=$HOST_DISPLAY xdotool key Escape
sleep 2
before=$(shot gnome-before)

"$work/larkspan" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
# The cube: the middle of what changed in the top bar right of the clock.
icon_x() {
    local now
    now=$(shot gnome-icon)
    python3 - "$before" "$now" <<'PY'
import subprocess, sys
def raw(path):
    return subprocess.run(["convert", path, "-crop", "520x30+760+0", "+repage", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
a, b = raw(sys.argv[1]), raw(sys.argv[2])
changed = [i // 3 % 520 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]]
if not changed:
    sys.exit(1)
print(760 + (min(changed) + max(changed)) // 2)
PY
}
wait_for 30 "the cube in the AppIndicator tray" icon_x
sleep 2
ix=$(icon_x)
iy=16
before=$(shot gnome-before-click)
log "cube at $ix,$iy"
grep -q 'does not support setting window opacity' "$work/app.log" && fail "the app tried window opacity"

# The menu drops from the icon, against the screen's right edge: a strip inside it.
menu_rows() { screen bands "$1" 960 45 280 330 || echo 0; }
opened_window() { screen differs "$before" "$1" 200 300 500 300; }
menu_left() { screen differs "$before" "$1" 900 35 380 400; }
each_click_shows_the_menu 7 400 400

# The first entry opens the whole panel as a window (GNOME puts it in the work area's top left), which
# Escape closes.
click "$ix" "$iy"
sleep 1.5
s=$(shot gnome-menu-again)
[ "$(menu_rows "$s")" -ge 7 ] || fail "the menu did not show again"
read -r top height < <(screen spans "$s" 960 45 280 330 | head -n 1)
click 1060 $((45 + top + height / 2))
panel_shown() { screen differs "$before" "$(shot gnome-panel)" 0 40 900 720; }
wait_for 10 "the panel's window" panel_shown
sleep 1
shot gnome-panel >/dev/null
DISPLAY=$HOST_DISPLAY xdotool key Escape
panel_gone() { ! screen differs "$before" "$(shot gnome-panel-closed)" 0 40 900 720; }
wait_for 10 "Escape to close the panel" panel_gone
log "the panel opened as a window and closed with Escape"

# "Quit Larkspan", the menu's last row, ends the app.
click "$ix" "$iy"
sleep 1.5
s=$(shot gnome-menu-quit)
[ "$(menu_rows "$s")" -ge 7 ] || fail "the menu did not show for Quit"
read -r top height < <(screen spans "$s" 960 45 280 330 | tail -n 1)
click 1060 $((45 + top + height / 2))
app_gone() { ! kill -0 "$app" 2>/dev/null; }
wait_for 10 "Quit Larkspan to end the app" app_gone
wait "$app" || fail "the app ended with status $? on Quit"
log "PASS"
