#!/usr/bin/env bash
# Drives the real larkspan binary on a virtual X display, as a person would: under an XEmbed tray
# (trayer) and under a StatusNotifierItem tray (xfce4-panel on a private session bus), it finds the
# cube on the panel, clicks it, checks that the menu opens, types a search, clears it, re-sorts a
# section, switches to Explore, downloads the first result from a local stand-in hub into a fixture
# home and switches back; with the menu still open, another process adds a model folder to the LM
# Studio store and removes it again, and the menu follows without a click; a second start of the
# binary then exits at once and the running app opens its menu. After each step it checks that the
# menu stays on the screen and, from the screenshot, that it draws exactly the rows that should be
# shown. Last, the app starts again in a dark desktop session and its menu must be dark and readable.
#
#   run-e2e.sh BINARY [SHOTS_DIR]
#
# Screenshots of every step go to SHOTS_DIR (default: the binary's build folder/e2e-shots). Exits
# non-zero at the first failed step. Every process it starts is stopped by its PID on the way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
screen() { python3 "$here/screen.py" "$@"; }

log() { printf 'e2e: %s\n' "$*" >&2; }
fail() {
    log "FAIL: $*"
    if [ -n "${shots:-}" ] && [ -n "${DISPLAY:-}" ]; then
        import -window root "$shots/failure-${phase:-setup}.png" 2>/dev/null || true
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

shot() {
    import -window root "$shots/$1.png" || fail "could not take screenshot $1"
    log "screenshot $shots/$1.png"
}

# The app's visible top-level windows (popups and menus; not its icon embedded in a tray), one id per
# line.
app_windows() {
    xwininfo -root -children 2>/dev/null | awk '/\("larkspan" "larkspan"\)/{print $1}' | while read -r w; do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
    done | sort || true
}
new_app_window() {
    comm -13 <(printf '%s\n' "$1") <(app_windows) | head -n 1
}
has_new_app_window() { [ -n "$(new_app_window "$1")" ]; }
window_gone() { ! app_windows | grep -qx "$1"; }
screen_width() { xwininfo -root | awk '/Width:/{print $2}'; }
screen_height() { xwininfo -root | awk '/Height:/{print $2}'; }
# fails unless the window lies within the screen.
check_on_screen() {
    local what=$1 x=$2 y=$3 w=$4 h=$5 sw sh
    sw=$(screen_width)
    sh=$(screen_height)
    [ "$x" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ "$y" -ge 0 ] && [ $((y + h)) -le "$sh" ] ||
        fail "$what runs off the screen: $w x $h at $x,$y on a screen $sw x $sh"
}
# The rows drawn in a menu window: bands of content inside its one-pixel outline.
panel_bands() {
    local shot=$1 window=$2 x y w h
    read -r x y w h < <(window_geometry "$window")
    screen bands "$shot" $((x + 2)) $((y + 2)) $((w - 4)) $((h - 4))
}
# fails unless the menu in a screenshot shows exactly the expected number of rows: a row drawn where
# nothing should be adds a band or merges two.
expect_bands() {
    local shot=$1 window=$2 expected=$3 what=$4 found
    found=$(panel_bands "$shot" "$window")
    [ "$found" -eq "$expected" ] || fail "$what shows $found rows of content, expected $expected"
}
window_geometry() {
    # Prints "X Y W H" of a window in root coordinates.
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

# ---------------------------------------------------------------------------------------------------
# The StatusNotifierItem phase re-enters this script inside dbus-run-session.
# find_icon HOST APP_PID: sets ix, iy to the cube's position: whatever differs from the panel's own
# colour, inside the tray host's window.
find_icon() {
    local host=$1 app=$2 host_window
    local icon=""
    local deadline=$((SECONDS + 15))
    while [ -z "$icon" ]; do
        kill -0 "$app" 2>/dev/null || fail "larkspan exited under $host"
        [ "$SECONDS" -lt "$deadline" ] || fail "no icon appeared in $host"
        sleep 0.3
        import -window root "$work/panel.png"
        host_window=$(xdotool search --onlyvisible --class "^$host\$" | while read -r w; do
            read -r _ _ ww hh < <(window_geometry "$w")
            [ "$ww" -gt 20 ] && [ "$hh" -gt 20 ] && echo "$w"
        done | head -n 1)
        [ -n "$host_window" ] || continue
        read -r hx hy hw hh < <(window_geometry "$host_window")
        icon=$(screen content "$work/panel.png" $((hx + 2)) $((hy + 2)) $((hw - 4)) $((hh - 4)) || true)
    done
    read -r ix iy <<<"$icon"
    log "$host: icon at $ix,$iy"
}

# The panel keeps room for its scroll bar right of the rows, scrolling or not (Fusion's scroll bar
# width); the rows' own right edge is that much left of the panel's border.
scroll_room=14

# click_row_button SHOT WHAT: clicks the first row's download button in the open menu (mx, my, mw,
# mh): the topmost symbol in the button column of SHOT (14 px from the rows' right edge, 16 px wide), below
# the tab switcher and the search field, above the bottom rows. Sets bx, by.
click_row_button() {
    local button
    button=$(screen first "$1" $((mx + mw - scroll_room - 34)) $((my + 100)) 24 $((mh - 140)) || true)
    [ -n "$button" ] || fail "no $2"
    read -r bx by <<<"$button"
    xdotool mousemove "$bx" "$by" click 1
}

# app_bus HOST: the session bus larkspan is given under HOST: none that can be reached under trayer
# (so it uses XEmbed), the panel's own otherwise.
app_bus() {
    if [ "$1" = trayer ]; then echo "unix:path=$work/no-such-bus"; else echo "${DBUS_SESSION_BUS_ADDRESS:-}"; fi
}

# start_app HOST LOG: starts larkspan under HOST's tray, logging to LOG; sets app_pid.
start_app() {
    env DBUS_SESSION_BUS_ADDRESS="$(app_bus "$1")" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 \
        "$binary" >"$2" 2>&1 </dev/null &
    app_pid=$!
    started "$app_pid"
}

# partial_size FOLDER: the size of the partial download file in FOLDER (0 when there is none).
partial_size() { stat -c %s "$1"/*.larkspan.incomplete 2>/dev/null || echo 0; }
# partial_reached FOLDER BYTES: true once that partial file holds at least BYTES.
partial_reached() { [ "$(partial_size "$1")" -ge "$2" ]; }

# open_explore HOST SEARCH: opens the menu from the cube (ix, iy), types SEARCH and switches to the
# Explore tab; sets menu, mx, my, mw, mh.
open_explore() {
    local host=$1 search=$2 before
    before=$(app_windows)
    xdotool mousemove "$ix" "$iy" click 1
    wait_for 10 "the menu to open under $host" has_new_app_window "$before"
    menu=$(new_app_window "$before")
    sleep 0.5
    xdotool key ctrl+a BackSpace
    search_explore "$search"
}

# search_explore SEARCH: types SEARCH into the open menu and switches to the Explore tab (the
# right-hand segment of the tab switcher at the top of the menu); updates mx, my, mw, mh.
search_explore() {
    xdotool type --delay 60 "$1"
    sleep 0.6
    read -r mx my mw mh < <(window_geometry "$menu")
    xdotool mousemove $((mx + mw * 3 / 4)) $((my + 22)) click 1
    sleep 2.5
    read -r mx my mw mh < <(window_geometry "$menu")
}

# restart_step HOST: a download outlives the app. The app is killed (SIGKILL) part-way through a slow
# file; started again, it offers the download paused in the Explore row, and a click resumes it by
# Range: the blob hashes right and no partial or state file is left.
restart_step() {
    local host=$1
    local repo_dir="$fixture/.cache/huggingface/hub/models--kestrel--Kestrel-2B-GGUF"
    local states="$fixture/.local/state/larkspan/downloads"
    phase="$host-restart"
    open_explore "$host" kestrel
    shot "$host-10-kestrel"
    click_row_button "$shots/$host-10-kestrel.png" "download button for Kestrel under $host"
    wait_for 30 "a quarter of Kestrel's file" partial_reached "$repo_dir/blobs" 2097152
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    local kept
    kept=$(partial_size "$repo_dir/blobs")
    [ "$kept" -ge 2097152 ] && [ "$kept" -lt 8388608 ] || fail "the partial file holds $kept bytes after the kill"
    [ -n "$(ls "$states" 2>/dev/null)" ] || fail "no download state file after the kill under $host"
    [ ! -e "$repo_dir/refs/main" ] || fail "refs/main exists for an unfinished download"
    log "$host: killed larkspan with $kept bytes of Kestrel's file on disk"

    start_app "$host" "$work/larkspan-$host-restarted.log"
    sleep 2
    find_icon "$host" "$app_pid"
    open_explore "$host" kestrel
    shot "$host-11-paused"
    # The paused row shows the resume symbol where the download button was, and nothing arrives.
    [ "$(partial_size "$repo_dir/blobs")" -eq "$kept" ] ||
        fail "the restarted app continued the download before being asked"
    click_row_button "$shots/$host-11-paused.png" "resume button for Kestrel after the restart under $host"
    wait_for 30 "refs/main of Kestrel after resuming" test -s "$repo_dir/refs/main"
    sleep 0.3
    shot "$host-12-resumed"
    grep -q "fake hub: range kestrel-2b.Q4_K_M.gguf bytes=$kept-" "$work/fake-hub.log" ||
        fail "the resume did not ask for bytes=$kept- (hub log: $(grep 'range' "$work/fake-hub.log" | tail -n 3))"
    local blob
    blob=$(basename "$(readlink "$repo_dir/snapshots/"*/kestrel-2b.Q4_K_M.gguf)")
    [ "$(sha256sum "$repo_dir/blobs/$blob" | cut -d' ' -f1)" = "$blob" ] || fail "the resumed blob does not hash to its name"
    [ -z "$(find "$repo_dir" -name '*.incomplete')" ] || fail "a partial file was left in $repo_dir"
    [ -z "$(ls "$states" 2>/dev/null)" ] || fail "a download state file was left: $(ls "$states")"
    # Larkspan's cache folder holds the publishers' look-ups of the Explore tab, and nothing of a download.
    [ -z "$(find "$fixture/.cache/larkspan" -mindepth 1 -maxdepth 1 ! -name hub-lookups 2>/dev/null)" ] ||
        fail "temporary download files were left behind"
    xdotool key Escape
    log "$host: killed mid-download, restarted, resumed from byte $kept; the blob hashes right"
    phase=$host
}

# choice_step HOST: a repository of several quantisations offers them in a list under the download
# button; the user clicks the Q8_0 row and only that file (with the small README) arrives.
choice_step() {
    local host=$1 list
    local repo_dir="$fixture/.cache/huggingface/hub/models--plover--Plover-1B-GGUF"
    phase="$host-choice"
    open_explore "$host" plover
    shot "$host-13-plover"
    local before
    before=$(app_windows)
    click_row_button "$shots/$host-13-plover.png" "download button for Plover under $host"
    wait_for 10 "the list of choices under $host" has_new_app_window "$before"
    list=$(new_app_window "$before")
    sleep 0.3
    shot "$host-14-choices"
    read -r lx ly lw lh < <(window_geometry "$list")
    check_on_screen "the list of choices under $host" "$lx" "$ly" "$lw" "$lh"
    # Q4_K_M, Q8_0 and F16, each also "in LM Studio", then All files: seven rows of 24 px and a
    # 4 px padding above and below.
    [ "$lh" -eq $((7 * 24 + 2 * 4)) ] || fail "the list of choices under $host is $lh px tall, not seven rows"
    [ "$ly" -ge $((by - 10)) ] || fail "the list of choices under $host opened above its button"
    xdotool mousemove $((lx + lw / 2)) $((ly + 4 + 2 * 24 + 12)) click 1
    wait_for 30 "refs/main of Plover" test -s "$repo_dir/refs/main"
    wait_for 5 "the list of choices to close under $host" window_gone "$list"
    sleep 0.3
    shot "$host-15-chosen"
    local arrived
    arrived=$(cd "$repo_dir/snapshots/"* && ls | tr '\n' ' ')
    [ "$arrived" = "README.md plover-1b.Q8_0.gguf " ] || fail "the Q8_0 choice brought: $arrived"
    [ "$(find "$repo_dir/blobs" -type f | wc -l)" -eq 2 ] || fail "the Q8_0 choice left $(ls "$repo_dir/blobs") in blobs"
    ! grep -Eq 'plover-1b\.(Q4_K_M|F16)\.gguf' "$work/fake-hub.log" || fail "a file that was not chosen was requested"
    xdotool key Escape
    log "$host: picked Q8_0 from Plover's list; only README.md and its file arrived"
    phase=$host
}

# notice_step HOST: a download that ends while the menu is closed is told as a desktop notification.
# The Corvid 7B Chat repository is downloaded (its safetensors weights), the menu is closed by a click
# beside it while the file still trickles, and the session bus must carry a Notify call saying
# "Downloaded Corvid 7B Chat" (dbus-monitor sees the call whether or not a notification server
# answers it). Under trayer the app is given no reachable bus (so Qt embeds the icon): there is no
# bus to watch, and the step says so.
notice_step() {
    local host=$1 list before monitor_log="$work/notify-$1.log"
    local repo_dir="$fixture/.cache/huggingface/hub/models--acme--Corvid-7B-Chat"
    phase="$host-notice"
    if [ -z "$(app_bus "$host")" ] || [ "$host" = trayer ]; then
        log "$host: no session bus for the app; the notice step runs under xfce4-panel"
        phase=$host
        return 0
    fi
    dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        >"$monitor_log" 2>&1 &
    started $!
    sleep 0.5
    open_explore "$host" corvid-7b
    shot "$host-16-corvid-7b"
    before=$(app_windows)
    click_row_button "$shots/$host-16-corvid-7b.png" "download button for Corvid 7B Chat under $host"
    # Its one choice (the safetensors weights) starts at once; were there a list, its first row is it.
    sleep 1
    if has_new_app_window "$before"; then
        list=$(new_app_window "$before")
        read -r lx ly lw lh < <(window_geometry "$list")
        xdotool mousemove $((lx + lw / 2)) $((ly + 4 + 12)) click 1
        sleep 0.5
    fi
    shot "$host-17-corvid-downloading"
    # A click beside the menu closes it while the file still trickles.
    xdotool mousemove $((mx + mw + 200)) $((my + mh / 2)) click 1
    wait_for 5 "the menu to close under $host" window_gone "$menu"
    [ ! -s "$repo_dir/refs/main" ] || fail "Corvid 7B Chat ended before the menu was closed"
    wait_for 60 "refs/main of Corvid 7B Chat" test -s "$repo_dir/refs/main"
    wait_for 10 "the notification of Corvid 7B Chat on the session bus" \
        grep -q 'string "Downloaded Corvid 7B Chat' "$monitor_log"
    log "$host: the download that ended with the menu closed was told: $(grep -o 'string "Downloaded [^"]*"' "$monitor_log" | head -n 1)"
    phase=$host
}

# panel_shot FILE: a screenshot taken while the open menu (menu) keeps one geometry, so that rows are
# counted inside the outline the shot shows even while the menu grows or shrinks; sets mx, my, mw, mh
# to that geometry.
panel_shot() {
    local geometry tries=0
    while :; do
        geometry=$(window_geometry "$menu")
        import -window root "$1" || fail "could not take screenshot $1"
        [ "$(window_geometry "$menu")" != "$geometry" ] || break
        tries=$((tries + 1))
        [ "$tries" -lt 20 ] || fail "the menu under ${phase:-?} kept changing its size"
    done
    read -r mx my mw mh <<<"$geometry"
}
# shot_bands FILE, shot_spans FILE: panel_bands of a panel_shot, and the bands' places, one a line:
# "TOP HEIGHT" in pixels inside the menu's outline.
shot_bands() { screen bands "$1" $((mx + 2)) $((my + 2)) $((mw - 4)) $((mh - 4)); }
shot_spans() { screen spans "$1" $((mx + 2)) $((my + 2)) $((mw - 4)) $((mh - 4)); }
# wait_bands SECONDS EXPECTED WHAT: takes screenshots of the open menu until one shows EXPECTED rows of
# content, failing when none taken in SECONDS does; sets waited_ms to when that screenshot was taken.
wait_bands() {
    local seconds=$1 expected=$2 what=$3 start found
    start=$(date +%s%N)
    while :; do
        panel_shot "$work/live.png"
        waited_ms=$((($(date +%s%N) - start) / 1000000))
        found=$(shot_bands "$work/live.png")
        [ "$found" -ne "$expected" ] || return 0
        [ "$waited_ms" -lt $((seconds * 1000)) ] ||
            fail "$what: the menu shows $found rows of content, not $expected, ${waited_ms} ms later"
        sleep 0.1
    done
}

# live_store_step HOST SEARCH ROWS_AFTER: the open menu follows the LM Studio folder on disk. On the
# Local tab, with the search cleared, another process adds a model folder: within a few seconds, and
# without a click, exactly one row more is drawn, in its place in the LM Studio section (sorted by size,
# largest first, since the re-sort: its 3.4 GB between Finch's 5.3 GB and Corvid's 2.1 GB, where its
# name sorts too), and every row below it moves down by one row. The folder removed again, the menu
# draws what it drew before, row for row; the search typed again, it shows the ROWS_AFTER rows of the
# step before.
live_store_step() {
    local host=$1 search=$2 rows_after=$3
    local model_dir="$fixture/.lmstudio/models/wrenlab/Dunlin-4B-Chat-GGUF"
    phase="$host-live"
    read -r mx my mw mh < <(window_geometry "$menu")
    # Into the search field (under the tab switcher), clear it, and leave the pointer on the tabs.
    xdotool mousemove $((mx + mw / 2)) $((my + 5 + 36 + 16)) click 1
    xdotool key ctrl+a BackSpace
    xdotool mousemove $((mx + 40)) $((my + 20))
    sleep 0.6
    panel_shot "$work/live-before.png"
    local before after height_before=$mh
    before=$(shot_bands "$work/live-before.png")
    [ "$before" -gt "$rows_after" ] || fail "clearing the search under $host left $before rows of content"
    local -a was now
    mapfile -t was < <(shot_spans "$work/live-before.png")

    sh -c 'mkdir -p "$1" && truncate -s 3400000000 "$1/dunlin-4b-chat.Q4_K_M.gguf"' sh "$model_dir" ||
        fail "could not add a model folder under $host"
    wait_bands 8 $((before + 1)) "a model folder added under $host"
    log "$host: a model folder added by another process showed in the open menu" \
        "after $waited_ms ms ($before -> $((before + 1)) rows of content)"
    sleep 0.3
    panel_shot "$shots/$host-08b-added.png"
    log "screenshot $shots/$host-08b-added.png"
    check_on_screen "the Local menu under $host with a model added" "$mx" "$my" "$mw" "$mh"
    after=$(shot_bands "$shots/$host-08b-added.png")
    [ "$after" -eq $((before + 1)) ] ||
        fail "the Local menu under $host with a model added shows $after rows of content, not $((before + 1))"
    # Bands 0-3: the tabs, the search field, the rule below it and the LM Studio header; 4 and 5: the
    # section's two rows. The new row takes band 5 and pushes the rest down by one row pitch.
    mapfile -t now < <(shot_spans "$shots/$host-08b-added.png")
    local i new_at=5 pitch top height
    pitch=$((${was[new_at]%% *} - ${was[new_at - 1]%% *}))
    for ((i = 0; i < ${#was[@]}; i++)); do
        if [ "$i" -lt "$new_at" ]; then
            [ "${now[i]}" = "${was[i]}" ] ||
                fail "band $i of the menu under $host moved from ${was[i]} to ${now[i]} when a row was added below it"
        else
            read -r top height <<<"${was[i]}"
            [ "${now[i + 1]}" = "$((top + pitch)) $height" ] ||
                fail "band $i of the menu under $host is at ${now[i + 1]}, not $((top + pitch)) $height," \
                    "with a row added above it"
        fi
    done
    [ "${now[new_at]%% *}" -eq "${was[new_at]%% *}" ] ||
        fail "the added model's row under $host starts at ${now[new_at]%% *}, not ${was[new_at]%% *}"
    [ "$mh" -eq $((height_before + pitch)) ] ||
        fail "the menu under $host grew from $height_before to $mh pixels with one row added, not by $pitch"

    sh -c 'rm -rf "$1"' sh "$model_dir" || fail "could not remove the model folder under $host"
    wait_bands 8 "$before" "the model folder removed under $host"
    log "$host: its removal showed after $waited_ms ms ($((before + 1)) -> $before rows of content)"
    sleep 0.3
    panel_shot "$shots/$host-08c-removed.png"
    log "screenshot $shots/$host-08c-removed.png"
    check_on_screen "the Local menu under $host with the model removed" "$mx" "$my" "$mw" "$mh"
    mapfile -t now < <(shot_spans "$shots/$host-08c-removed.png")
    [ "$mh" -eq "$height_before" ] && [ "${now[*]}" = "${was[*]}" ] ||
        fail "the menu under $host does not draw what it drew before the model came and went"

    xdotool type --delay 60 "$search"
    sleep 0.6
    panel_shot "$work/live-search.png"
    local found
    found=$(shot_bands "$work/live-search.png")
    [ "$found" -eq "$rows_after" ] ||
        fail "the Local menu under $host searched again shows $found rows of content, not $rows_after"
    phase=$host
}

# dark_step HOST: the panel follows a dark desktop. The app starts again in a KDE session whose colour
# scheme is dark (Qt reads it from kdeglobals in the home's configuration); the menu opens on a dark
# background, and the sizes and format labels in the rows' right-hand columns reach 4.5:1 against it.
dark_step() {
    local host=$1 before menu reading background ratio
    stop_pid "$app_pid"
    cat >"$fixture/.config/kdeglobals" <<'INI'
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241

[Colors:View]
BackgroundNormal=35,38,41
ForegroundNormal=239,240,241

[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241
INI
    before=$(app_windows)
    XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 start_app "$host" "$work/larkspan-$host-dark.log"
    sleep 2
    kill -0 "$app_pid" 2>/dev/null || fail "larkspan exited at launch in a dark KDE session under $host"
    find_icon "$host" "$app_pid"
    xdotool mousemove "$ix" "$iy" click 1
    wait_for 10 "the dark menu to open under $host" has_new_app_window "$before"
    menu=$(new_app_window "$before")
    sleep 0.6
    read -r mx my mw mh < <(window_geometry "$menu")
    xdotool mousemove $((mx + 40)) $((my + 20))
    sleep 0.3
    shot "$host-20-dark"
    # The format label and the size of the first LM Studio row (below the frame and the section's
    # header; the size column ends 34 px before the rows' right edge): both drawn in the tertiary colour.
    reading=$(screen contrast "$shots/$host-20-dark.png" $((mx + mw - 1 - scroll_room - 34 - 110)) \
        $((my + 5 + 36 + 34 + 9 + 26 + 2)) 110 22)
    read -r background ratio <<<"$reading"
    log "$host: dark panel: background luminance $background, sizes and formats at $ratio:1"
    python3 -c "import sys; sys.exit(0 if $background < 0.1 and $ratio >= 4.5 else 1)" ||
        fail "the menu in a dark session under $host is not dark or its texts are faint: $reading"
    xdotool key Escape
    wait_for 5 "the dark menu to close under $host" window_gone "$menu"
    rm -f "$fixture/.config/kdeglobals"
}

# run_phase HOST SEARCH EXPECT_WELCOME HIDDEN_PIXELS HIDDEN_ROWS ROWS_AFTER: the search hides rows
# HIDDEN_PIXELS tall in all, HIDDEN_ROWS of them (rows, headers, rules); after the download and back on
# the Local tab, ROWS_AFTER rows of content are drawn.
run_phase() {
    local host=$1 search=$2 expect_welcome=$3 hidden_pixels=$4 hidden_rows=$5 rows_after=$6
    phase=$host
    local host_pid host_window
    case "$host" in
    trayer)
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            --transparent false --tint 0xdcdcdc >"$work/trayer.log" 2>&1 &
        host_pid=$!
        started "$host_pid"
        wait_for 10 "trayer's panel" xdotool search --onlyvisible --class '^trayer$'
        ;;
    xfce4-panel)
        NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >"$work/xfce4-panel.log" 2>&1 &
        host_pid=$!
        started "$host_pid"
        wait_for 15 "xfce4-panel" xdotool search --onlyvisible --class '^xfce4-panel$'
        ;;
    esac

    local before app_pid
    before=$(app_windows)
    start_app "$host" "$work/larkspan-$host.log"

    local config="$fixture/.config/larkspan/larkspan.conf" popover=""
    if [ "$expect_welcome" = yes ]; then
        wait_for 15 "the welcome popover" has_new_app_window "$before"
        popover=$(new_app_window "$before")
        grep -q 'hasSeenWelcomePopover=true' "$config" || fail "the welcome offer was not recorded"
        sleep 0.4   # its fade-in
        shot "$host-01-welcome"
        # It takes no input: it stays up until the first click on the cube (or its own timer).
    else
        sleep 2
        kill -0 "$app_pid" 2>/dev/null || fail "larkspan exited at launch under $host"
    fi

    find_icon "$host" "$app_pid"
    shot "$host-02-tray"

    # Open the menu. While the welcome still shows, this first click also closes it.
    before=$(app_windows)
    local welcome_up=no
    [ -n "$popover" ] && grep -qx "$popover" <<<"$before" && welcome_up=yes
    xdotool mousemove "$ix" "$iy" click 1
    wait_for 10 "the menu to open under $host" has_new_app_window "$before"
    local menu
    menu=$(new_app_window "$before")
    if [ "$welcome_up" = yes ]; then
        wait_for 5 "the welcome to close on the first click on the cube" window_gone "$popover"
        log "$host: the first click on the cube closed the welcome and opened the menu"
    fi
    read -r mx my mw mh < <(window_geometry "$menu")
    log "$host: menu $mw x $mh at $mx,$my"
    [ "$mh" -gt 100 ] || fail "the menu under $host is only $mh pixels tall"
    check_on_screen "the menu under $host" "$mx" "$my" "$mw" "$mh"
    sleep 0.5
    shot "$host-03-menu"
    grep -q . "$work/larkspan-$host.log" && log "$host: app said: $(head -c 300 "$work/larkspan-$host.log")"

    local full_height=$mh full_bands
    full_bands=$(panel_bands "$shots/$host-03-menu.png" "$menu")
    # The frame (3 bands), LM Studio's header and two rows, a rule, the hub's header and its rows (one
    # more after the first download), a rule, Ollama's header and three rows, a rule, the total, and
    # the bottom (3).
    local hub_rows=1
    [ "$expect_welcome" = yes ] || hub_rows=2
    [ "$full_bands" -eq $((3 + 3 + 1 + 1 + hub_rows + 1 + 4 + 1 + 1 + 3)) ] ||
        fail "the menu under $host shows $full_bands rows, not the three stores' $((3 + 3 + 1 + 1 + hub_rows + 1 + 4 + 1 + 1 + 3))"

    # Type a search: the search field has the focus once the menu shows. It matches one LM Studio
    # model and no hub or Ollama model: the other LM Studio row, the rules between the sections, the
    # Hugging Face and Ollama headers and their rows go, and nothing of them may stay drawn or take room.
    cp "$shots/$host-03-menu.png" "$work/before-typing.png"
    xdotool type --delay 60 "$search"
    sleep 0.6
    shot "$host-04-search"
    screen differs "$work/before-typing.png" "$shots/$host-04-search.png" "$mx" "$my" "$mw" "$mh" ||
        fail "typing into the menu under $host changed nothing"
    read -r mx my mw mh < <(window_geometry "$menu")
    check_on_screen "the filtered menu under $host" "$mx" "$my" "$mw" "$mh"
    [ $((full_height - mh)) -eq "$hidden_pixels" ] ||
        fail "filtering under $host shrank the menu from $full_height to $mh pixels, not by the $hidden_pixels of the hidden rows"
    expect_bands "$shots/$host-04-search.png" "$menu" $((full_bands - hidden_rows)) "the filtered menu under $host"

    # Clear it: everything comes back.
    xdotool key ctrl+a BackSpace
    sleep 0.4
    shot "$host-04b-cleared"
    read -r mx my mw mh < <(window_geometry "$menu")
    [ "$mh" -eq "$full_height" ] || fail "clearing the search under $host left the menu $mh pixels tall, not $full_height"
    expect_bands "$shots/$host-04b-cleared.png" "$menu" "$full_bands" "the cleared menu under $host"

    # Re-sort the LM Studio section by size twice (largest first): its two rows swap, nothing else
    # moves. The size button sits left of the date and folder buttons at the header's right end.
    local sort_x=$((mx + mw - 1 - scroll_room - 14 - 16 - 10 - 18 - 8 - 7)) sort_y=$((my + 5 + 36 + 34 + 9 + 13))
    xdotool mousemove "$sort_x" "$sort_y" click 1
    sleep 0.2
    xdotool click 1
    sleep 0.4
    xdotool mousemove $((mx + 40)) $((my + 20))
    sleep 0.3
    shot "$host-04c-sorted"
    read -r mx my mw mh < <(window_geometry "$menu")
    [ "$mh" -eq "$full_height" ] || fail "re-sorting under $host changed the menu's height to $mh"
    screen differs "$shots/$host-04b-cleared.png" "$shots/$host-04c-sorted.png" $((mx + 2)) $((my + 110)) \
        $((mw - 80)) 50 || fail "re-sorting the LM Studio section under $host changed nothing"
    expect_bands "$shots/$host-04c-sorted.png" "$menu" "$full_bands" "the re-sorted menu under $host"

    # The search again, for the Explore tab.
    search_explore "$search"
    log "$host: menu after switching: $mw x $mh at $mx,$my"
    shot "$host-05-explore"
    check_on_screen "the Explore menu under $host" "$mx" "$my" "$mw" "$mh"

    # The first result's download button.
    click_row_button "$shots/$host-05-explore.png" "download button in the Explore tab under $host"
    sleep 1
    shot "$host-06-downloading"

    local repo_dir="$fixture/.cache/huggingface/hub/models--$expected_repo"
    wait_for 60 "refs/main of $expected_repo" test -s "$repo_dir/refs/main"
    sleep 0.5
    shot "$host-07-downloaded"
    [ -n "$(find "$repo_dir/snapshots" -type l | head -n 1)" ] || fail "no snapshot links in $repo_dir"
    if find "$repo_dir" -name '*.incomplete' | grep -q . ||
        find "$fixture/.local/state/larkspan/downloads" -type f 2>/dev/null | grep -q .; then
        fail "partial download or state files were left behind"
    fi

    # Back to Local: the new repository is listed under the search, beside the LM Studio match.
    read -r mx my mw mh < <(window_geometry "$menu")
    xdotool mousemove $((mx + mw / 4)) $((my + 22)) click 1
    sleep 0.6
    shot "$host-08-local"
    read -r mx my mw mh < <(window_geometry "$menu")
    check_on_screen "the Local menu under $host after the download" "$mx" "$my" "$mw" "$mh"
    expect_bands "$shots/$host-08-local.png" "$menu" "$rows_after" "the Local menu under $host after the download"
    live_store_step "$host" "$search" "$rows_after"

    xdotool key Escape
    sleep 0.3
    kill -0 "$app_pid" 2>/dev/null || fail "larkspan died under $host"

    # One Larkspan per user: a second start ends at once with status 0, and the running one opens
    # its menu for it. (The previous phase's app was ended by a signal: its lock, left behind, did
    # not stop this phase's start.)
    [ -e "$XDG_RUNTIME_DIR/larkspan.lock" ] || fail "no lock file in \$XDG_RUNTIME_DIR under $host"
    before=$(app_windows)
    local second_status=0 second_start second_ms
    second_start=$(date +%s%N)
    timeout 20 env DBUS_SESSION_BUS_ADDRESS="$(app_bus "$host")" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 \
        "$binary" >"$work/larkspan-second-$host.log" 2>&1 </dev/null || second_status=$?
    second_ms=$((($(date +%s%N) - second_start) / 1000000))
    [ "$second_status" -eq 0 ] || fail "a second start under $host exited with status $second_status"
    [ "$second_ms" -le 3000 ] || fail "a second start under $host took $second_ms ms to exit"
    kill -0 "$app_pid" 2>/dev/null || fail "the first larkspan ended when a second one started under $host"
    wait_for 5 "the running larkspan to open its menu for the second start under $host" \
        has_new_app_window "$before"
    menu=$(new_app_window "$before")
    shot "$host-09-second-start"
    xdotool key Escape
    wait_for 5 "the menu opened for the second start to close under $host" window_gone "$menu"
    log "$host: a second start exited 0 after $second_ms ms; the running app opened its menu"
    kill -0 "$app_pid" 2>/dev/null || fail "larkspan died under $host"
    # Last, as it leaves one more repository in the cache for the phases after it.
    if [ "$host" = "${restart_host:-}" ]; then
        restart_step "$host"
        choice_step "$host"
        notice_step "$host"
    fi
    dark_step "$host"
    stop_pid "$app_pid"
    if [ "$host" = xfce4-panel ]; then
        NO_AT_BRIDGE=1 xfce4-panel --quit >/dev/null 2>&1 || true
    fi
    stop_pid "$host_pid"
    log "$host: passed"
}

if [ "${1:-}" = "--statusnotifier-phase" ]; then
    # Re-entered inside dbus-run-session with the state in the environment.
    binary=$E2E_BINARY shots=$E2E_SHOTS work=$E2E_WORK fixture=$E2E_FIXTURE
    expected_repo=wrenlab--Finch-1.5B-GGUF
    # After the XEmbed phase the hub cache holds its download too, one more row for the search to hide.
    if [ "$E2E_FIRST_LAUNCH" = yes ]; then
        run_phase xfce4-panel finch yes $((87 + 113)) $((4 + 5)) 13
    else
        run_phase xfce4-panel finch no $((87 + 26 + 113)) $((5 + 5)) 13
    fi
    exit 0
fi

# ---------------------------------------------------------------------------------------------------
[ $# -ge 1 ] || { echo "usage: $0 BINARY [SHOTS_DIR]" >&2; exit 2; }
binary=$(realpath "$1")
[ -x "$binary" ] || fail "no binary at $1"
shots=${2:-$(dirname "$(dirname "$(dirname "$binary")")")/e2e-shots}
mkdir -p "$shots"
shots=$(realpath "$shots")
rm -f "$shots"/*.png
for tool in Xvfb xdotool import convert xwininfo trayer xfce4-panel dbus-run-session python3; do
    command -v "$tool" >/dev/null || fail "missing $tool (bash scripts/test.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-e2e.XXXXXX")
owns_work=1
fixture="$work/home"

# A home with two LM Studio models and one complete hub repository, all sparse.
mkdir -p "$fixture/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF" \
    "$fixture/.lmstudio/models/wrenlab/Finch-7B-Chat-GGUF"
truncate -s 2100000000 "$fixture/.lmstudio/models/acme/Corvid-3B-Instruct-GGUF/corvid-3b-instruct.Q4_K_M.gguf"
truncate -s 5300000000 "$fixture/.lmstudio/models/wrenlab/Finch-7B-Chat-GGUF/finch-7b-chat.Q5_K_M.gguf"
hub_repo="$fixture/.cache/huggingface/hub/models--heronai--Heron-2-1B"
commit=0123456789abcdef0123456789abcdef01234567
blob=aa11bb22cc33dd44ee55ff66aa11bb22cc33dd44ee55ff66aa11bb22cc33dd44
mkdir -p "$hub_repo/blobs" "$hub_repo/refs" "$hub_repo/snapshots/$commit"
truncate -s 1240000000 "$hub_repo/blobs/$blob"
ln -s "../../blobs/$blob" "$hub_repo/snapshots/$commit/model.safetensors"
printf '%s' "$commit" >"$hub_repo/refs/main"

# Ollama's store in its default place, in the layout Ollama writes: two tags of one model sharing
# their weights blob, and a model whose weights are the hub repository's blob above (the same bytes
# kept twice). Its section lists three rows; the total counts the shared blob once.
ollama="$fixture/.ollama/models"
mkdir -p "$ollama/blobs" "$ollama/manifests/registry.ollama.ai/library/ibis" \
    "$ollama/manifests/hf.co/heronai/Heron-2-1B-GGUF"
ibis_weights=5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b
truncate -s 3300000000 "$ollama/blobs/sha256-$ibis_weights"
truncate -s 1240000000 "$ollama/blobs/sha256-$blob"
printf '%s' '{"model_family":"llama","model_type":"7B","file_type":"Q4_K_M"}' >"$work/ollama-config"
config=$(sha256sum "$work/ollama-config" | cut -d' ' -f1)
cp "$work/ollama-config" "$ollama/blobs/sha256-$config"
ollama_manifest() { # WEIGHTS SIZE
    printf '{"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json",'
    printf '"config":{"mediaType":"application/vnd.docker.container.image.v1+json","digest":"sha256:%s","size":%s},' \
        "$config" "$(stat -c %s "$work/ollama-config")"
    printf '"layers":[{"mediaType":"application/vnd.ollama.image.model","digest":"sha256:%s","size":%s}]}' "$1" "$2"
}
ollama_manifest "$ibis_weights" 3300000000 >"$ollama/manifests/registry.ollama.ai/library/ibis/latest"
ollama_manifest "$ibis_weights" 3300000000 >"$ollama/manifests/registry.ollama.ai/library/ibis/7b"
ollama_manifest "$blob" 1240000000 >"$ollama/manifests/hf.co/heronai/Heron-2-1B-GGUF/Q8_0"

# xfce4-panel: one panel along the top holding only the tray.
mkdir -p "$fixture/.config/xfce4/xfconf/xfce-perchannel-xml"
cat >"$fixture/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML

export HOME="$fixture"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME SESSION_MANAGER OLLAMA_MODELS
# Nothing listens on port 1: no Ollama server of the machine running the test is asked.
export OLLAMA_HOST=127.0.0.1:1
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8

# The stand-in hub on a free loopback port.
python3 -u "$here/fake_hub.py" >"$work/hub-port" 2>"$work/fake-hub.log" &
started $!
wait_for 10 "the fake hub" test -s "$work/hub-port"
export HF_ENDPOINT="http://127.0.0.1:$(head -n 1 "$work/hub-port")"
log "fake hub at $HF_ENDPOINT"

# A virtual screen on a free display number.
Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1280x800}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started $!
wait_for 10 "Xvfb" test -s "$work/display"
export DISPLAY=":$(head -n 1 "$work/display")"
log "display $DISPLAY"

# E2E_HOSTS picks the tray hosts to run (both by default; the first one run sees the first launch).
# The kill-and-restart step runs under the last of them.
hosts=${E2E_HOSTS:-trayer xfce4-panel}
export restart_host=${hosts##* }
first_launch=yes
if [[ " $hosts " == *" trayer "* ]]; then
    expected_repo=acme--Corvid-Mini-3B-Instruct-GGUF
    run_phase trayer corvid yes $((87 + 113)) $((4 + 5)) 13
    first_launch=no
fi

if [[ " $hosts " == *" xfce4-panel "* ]]; then
phase=xfce4-panel
E2E_FIRST_LAUNCH=$first_launch E2E_BINARY=$binary E2E_SHOTS=$shots E2E_WORK=$work E2E_FIXTURE=$fixture \
    dbus-run-session -- "$0" --statusnotifier-phase </dev/null ||
    fail "the StatusNotifierItem run failed"
fi

# ---------------------------------------------------------------------------------------------------
# The Debian package (E2E_DEB=path/to/larkspan_*.deb, as scripts/test.sh passes it): installed with
# apt-get, /usr/bin/larkspan answers --version and lists the fixture stores with --list --json without
# a display, starts under the XEmbed tray and opens its menu from the cube; apt-get remove then leaves
# none of the package's files behind. Needs root or sudo without a password; outside CI, a machine
# without them, or one that has Larkspan's package installed already, skips it and says why.
package_phase() {
    local deb=$1 as_root=() reason=""
    phase=package
    deb=$(realpath "$deb")
    [ -f "$deb" ] || fail "no package at $deb"
    if [ "$(id -u)" -ne 0 ]; then
        if sudo -n true 2>/dev/null; then as_root=(sudo -n); else reason="it needs root or sudo without a password"; fi
    fi
    if [ -z "$reason" ] && dpkg-query -W -f='${Status}' larkspan 2>/dev/null | grep -q 'ok installed'; then
        reason="the larkspan package is installed on this machine already; remove it to run this step"
    fi
    if [ -n "$reason" ]; then
        [ "${CI:-}" != true ] || fail "cannot test the package: $reason"
        log "package: skipped: $reason"
        return 0
    fi

    log "package: installing $(basename "$deb") with apt-get"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" \
        >"$work/apt-install.log" 2>&1 || fail "apt-get install $deb failed: $(tail -n 5 "$work/apt-install.log")"
    # From here on the package is removed again, whatever fails.
    package_installed=yes
    local files
    files=$(dpkg-query -L larkspan | while read -r path; do [ -d "$path" ] && [ ! -L "$path" ] || echo "$path"; done)
    grep -qx /usr/bin/larkspan <<<"$files" || fail "the package installs no /usr/bin/larkspan: $files"
    for expected in /usr/share/applications/larkspan.desktop /usr/share/icons/hicolor/scalable/apps/larkspan.svg \
        /usr/share/doc/larkspan/copyright /usr/share/man/man1/larkspan.1.gz; do
        grep -qx "$expected" <<<"$files" || fail "the package lacks $expected"
    done
    grep -q '^/usr/share/metainfo/.*\.metainfo\.xml$' <<<"$files" || fail "the package holds no metainfo file"
    grep -qx 'Exec="/usr/bin/larkspan"' /usr/share/applications/larkspan.desktop ||
        fail "the installed desktop entry does not start /usr/bin/larkspan"

    local version
    version=$(dpkg-deb -f "$deb" Version)
    [ "$(/usr/bin/larkspan --version)" = "larkspan $version" ] ||
        fail "/usr/bin/larkspan --version says '$(/usr/bin/larkspan --version)', not 'larkspan $version'"
    # The terminal listing needs no display: the fixture's two LM Studio models and its hub repository.
    env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/larkspan --list --json >"$work/list.json" 2>"$work/list.err" ||
        fail "larkspan --list --json failed: $(cat "$work/list.err")"
    python3 - "$work/list.json" <<'PY' || fail "larkspan --list --json does not list the fixture: $(head -c 600 "$work/list.json")"
import json, sys
models = json.load(open(sys.argv[1]))["models"]
keys = {(m["store"], m["key"], m["bytes"]) for m in models}
for wanted in [("lmstudio", "acme/corvid-3b-instruct-gguf", 2100000000),
               ("lmstudio", "wrenlab/finch-7b-chat-gguf", 5300000000),
               ("huggingface", "heronai/heron-2-1b", 1240000000 + 40)]:  # the blob and refs/main
    assert wanted in keys, wanted
PY
    log "package: /usr/bin/larkspan --version and --list --json answer without a display"

    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0xdcdcdc >"$work/trayer-package.log" 2>&1 &
    local host_pid=$!
    started "$host_pid"
    wait_for 10 "trayer's panel" xdotool search --onlyvisible --class '^trayer$'
    local before
    before=$(app_windows)
    binary=/usr/bin/larkspan start_app trayer "$work/larkspan-package.log"
    sleep 2
    kill -0 "$app_pid" 2>/dev/null || fail "the installed larkspan exited at launch"
    find_icon trayer "$app_pid"
    # A first launch shows the welcome popover; the first click on the cube closes it with the rest.
    before=$(app_windows)
    xdotool mousemove "$ix" "$iy" click 1
    wait_for 10 "the installed larkspan's menu to open" has_new_app_window "$before"
    local menu
    menu=$(new_app_window "$before")
    sleep 0.5
    shot package-01-menu
    read -r mx my mw mh < <(window_geometry "$menu")
    [ "$mh" -gt 100 ] || fail "the installed larkspan's menu is only $mh pixels tall"
    check_on_screen "the installed larkspan's menu" "$mx" "$my" "$mw" "$mh"
    xdotool key Escape
    stop_pid "$app_pid"
    stop_pid "$host_pid"
    log "package: the installed larkspan opened its menu from the tray"

    remove_package || fail "apt-get remove larkspan failed: $(tail -n 5 "$work/apt-remove.log")"
    local left
    left=$(while read -r path; do [ ! -e "$path" ] && [ ! -L "$path" ] || echo "$path"; done <<<"$files")
    [ -z "$left" ] || fail "apt-get remove left the package's files: $left"
    [ ! -e /usr/share/doc/larkspan ] || fail "apt-get remove left /usr/share/doc/larkspan"
    local status
    status=$(dpkg-query -W -f='${Status}' larkspan 2>/dev/null || true)
    [ -z "$status" ] || [[ "$status" == *" not-installed" ]] ||
        fail "dpkg still holds larkspan after apt-get remove: $status"
    log "package: apt-get remove left none of its $(wc -l <<<"$files") files"
    phase=done
}
# remove_package: removes the package this run installed, if it did (also on the way out after a
# failure); its output goes to apt-remove.log.
remove_package() {
    [ "${package_installed:-}" = yes ] || return 0
    package_installed=""
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q larkspan >"$work/apt-remove.log" 2>&1
}
if [ -n "${E2E_DEB:-}" ]; then
    trap 'remove_package || log "could not remove the larkspan package"; cleanup' EXIT
    package_phase "$E2E_DEB"
fi

log "all steps passed; screenshots in $shots"
