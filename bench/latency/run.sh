#!/usr/bin/env bash
# Click-to-panel latency under a real X server: Larkspan's tray icon against the smallest tray app with a
# menu of ten actions (bench_minimal_tray), both docked in trayer on Xvfb, clicked alternately round by
# round through XTest, timed from the click to the popup's window being mapped. At 100, 1 000 and
# 5 000 models in synthetic stores; prints the medians and their ratio (target: at most 5 at every size).
#
# Usage: bench/latency/run.sh BUILD_DIR [ROUNDS]
# BUILD_DIR holds a Release build with benchmarks (larkspan and bench/latency/bench_minimal_tray), e.g.
#   bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_TESTS=OFF
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-10}
larkspan="$build/src/app/larkspan"
[ -x "$larkspan" ] || larkspan="$build/larkspan"
minimal="$build/bench/latency/bench_minimal_tray"
for binary in "$larkspan" "$minimal"; do
    [ -x "$binary" ] || { echo "run.sh: $binary is not built" >&2; exit 1; }
done

work=$(mktemp -d /tmp/larkspan-latency.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display_number=$((90 + RANDOM % 100))
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0xdcdcdc >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

# stores HOME COUNT: three fifths LM Studio models (two shards and a config each), two fifths hub
# repositories (two blobs behind snapshot links, refs/main), as sparse files.
stores() {
    python3 - "$1" "$2" <<'EOF'
import os, sys
home, count = sys.argv[1], int(sys.argv[2])
families = ["Corvid", "Borealis", "DeepMoss", "quill", "Nimbus", "Orbit", "pico", "tinyowl", "Heron", "SmolOwl"]
suffixes = ["-3.1-8B-Instruct-GGUF", "2.5-7B-Instruct-4bit", "-R1-Distill-7B-Q4_K_M", "-3-12b-it",
            "-8x7B-Instruct-v0.1", "-1.1b-chat-v1.0-q8_0"]
def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
sha = "0123456789abcdef0123456789abcdef01234567"
for i in range(count):
    name = f"{families[i % 10]}{suffixes[(i // 10) % 6]}-v{i}"
    if i % 5 < 3:
        folder = f"{home}/.lmstudio/models/publisher{i % 12}/{name}"
        ext = "safetensors" if i % 3 == 1 else "gguf"
        for shard in range(2):
            sparse(f"{folder}/model-{shard}.{ext}", 2_000_000_000 + i * 1000 + shard)
        sparse(f"{folder}/config.json", 1500)
    else:
        repo = f"{home}/.cache/huggingface/hub/models--org{i % 9}--{name}"
        os.makedirs(f"{repo}/snapshots/{sha}", exist_ok=True)
        for blob in range(2):
            sparse(f"{repo}/blobs/blob{i}x{blob}", 3_000_000_000 + i + blob)
            os.symlink(f"../../blobs/blob{i}x{blob}", f"{repo}/snapshots/{sha}/file{blob}.safetensors")
        os.makedirs(f"{repo}/refs", exist_ok=True)
        with open(f"{repo}/refs/main", "w") as f:
            f.write(sha)
EOF
    mkdir -p "$1/.config/larkspan"
    printf '[General]\nlarkspan.hasSeenWelcomePopover=true\n' >"$1/.config/larkspan/larkspan.conf"
}

echo "click on the tray icon to the popup mapped, under Xvfb and trayer (median of $rounds, alternating;" \
    "baseline: a tray app with a menu of ten actions)"
for models in 100 1000 5000; do
    home="$work/home-$models"
    mkdir -p "$home" "$work/runtime-$models"
    chmod 700 "$work/runtime-$models"
    stores "$home" "$models"
    # No session bus, so both icons dock through XEmbed; nothing listens on the hub's address.
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$work/runtime-$models" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" HF_ENDPOINT=http://127.0.0.1:9 \
        QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 "$larkspan" >"$work/larkspan-$models.log" 2>&1 </dev/null &
    app=$!
    pids+=("$app")
    env DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 \
        "$minimal" >"$work/minimal-$models.log" 2>&1 </dev/null &
    base=$!
    pids+=("$base")
    sleep 3
    result=$(python3 "$here/click_latency.py" "$rounds" "larkspan=$app" "minimal=$base") || {
        echo "run.sh: the measurement failed at $models models; larkspan's log:" >&2
        cat "$work/larkspan-$models.log" >&2
        exit 1
    }
    read -r _ ours ours_min ours_max ours_first < <(grep '^larkspan ' <<<"$result")
    read -r _ theirs theirs_min theirs_max theirs_first < <(grep '^minimal ' <<<"$result")
    printf '  %5d models: larkspan %7.2f ms (%.2f–%.2f), minimal tray app %6.2f ms (%.2f–%.2f), ratio %5.2f (target <= 5)\n' \
        "$models" "$ours" "$ours_min" "$ours_max" "$theirs" "$theirs_min" "$theirs_max" \
        "$(python3 -c "print($ours / $theirs)")"
    printf '               first opening after launch: larkspan %7.2f ms, minimal tray app %6.2f ms, ratio %5.2f (target <= 5)\n' \
        "$ours_first" "$theirs_first" "$(python3 -c "print($ours_first / $theirs_first)")"
    kill "$app" "$base" 2>/dev/null || true
    wait "$app" "$base" 2>/dev/null || true
done
