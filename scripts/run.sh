#!/usr/bin/env bash
# Installs what is missing, builds, and starts Larkspan in the system tray.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DLARKSPAN_TESTS=OFF -DLARKSPAN_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
Larkspan is a tray application and needs a desktop session, but no display was found
(neither DISPLAY nor WAYLAND_DISPLAY is set). The app is built at:
    $root/build/src/app/larkspan
To try it under a virtual display with a tray host:
    Xvfb :99 -screen 0 1280x800x24 & export DISPLAY=:99
    trayer --edge top --align right --widthtype request --height 24 &
    $root/build/src/app/larkspan
MSG
    exit 1
fi
exec "$root/build/src/app/larkspan" "$@"
