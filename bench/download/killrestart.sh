#!/usr/bin/env bash
# Crash safety of the download engine: a split, several-file download is killed at random moments and
# started again, then run to its end; the same with SIGTERM (a quit); then a 1 GiB file whose network
# goes away twice for 5 s.
#
#   bench/download/killrestart.sh [KILLS]
#       (default 12; LIMIT=2m FILES=4 FILE_MIB=64 BIG_LIMIT=20m BIG_MIB=1024)
#
# nginx serves the files at most LIMIT per connection (so the files are split into ranges on several
# connections), each behind the hub's redirect that names its SHA-256 and size. The several-file
# repository also holds one file twice, under two names (one blob). Each round kills the driver KILLS
# times at a random moment between 0.2 s and 1.5 s after its start (fewer when it completes first),
# then runs it to completion. Every round checks that every blob hashes to its name, that no partial
# or state file is left, and prints the bytes the file server sent in all (its access log) against the
# repository's size (target <= 1.10). The network round fetches the large file (BIG_LIMIT per
# connection) through cutproxy.py, which resets every connection and refuses new ones for 5 s at about
# 25 % and 60 % of the file; the driver must complete by itself, with at most 1.05 x the file's size
# sent through the proxy.
# DRIVER may name the bench_download_driver binary (see common.sh).
set -euo pipefail

kills=${1:-12}
limit=${LIMIT:-2m}
files=${FILES:-4}
file_mib=${FILE_MIB:-64}
big_limit=${BIG_LIMIT:-20m}
big_mib=${BIG_MIB:-1024}
# shellcheck source=bench/download/common.sh
source "$(dirname "$0")/common.sh"

commit=0123456789abcdef0123456789abcdef01234567
mkdir -p "$work/www/cdn/multi" "$work/www/cdn/big" "$work/www/api/models/bench" "$work/logs"
base="http://127.0.0.1:$port"
# The large file's round goes through the proxy, on a port of its own.
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
proxy_base="http://127.0.0.1:$proxy_port"

echo "creating $files x $file_mib MiB and $big_mib MiB of random files..."
redirects=""
add_redirect() {   # add_redirect REPO NAME DIGEST BYTES TARGET_PATH [BASE]
    local block
    printf -v block '        location = /bench/%s/resolve/%s/%s {\n            add_header X-Linked-Etag "\\"%s\\"" always;\n            add_header X-Linked-Size %s always;\n            return 302 %s%s;\n        }\n' \
        "$1" "$commit" "$2" "$3" "$4" "${6:-$base}" "$5"
    redirects+=$block
}
multi_names=()
multi_bytes=0
for i in $(seq 1 "$files"); do
    path="$work/www/cdn/multi/part-$i.bin"
    head -c "$((file_mib * 1024 * 1024))" /dev/urandom >"$path"
    digest=$(sha256sum "$path" | cut -d' ' -f1)
    multi_names+=("part-$i.bin")
    add_redirect multi "part-$i.bin" "$digest" "$((file_mib * 1024 * 1024))" "/cdn/multi/part-$i.bin"
    multi_bytes=$((multi_bytes + file_mib * 1024 * 1024))
done
# The first file again under another name: the same blob, fetched once.
multi_names+=("copy/part-1.bin")
first_digest=$(sha256sum "$work/www/cdn/multi/part-1.bin" | cut -d' ' -f1)
add_redirect multi "copy/part-1.bin" "$first_digest" "$((file_mib * 1024 * 1024))" "/cdn/multi/part-1.bin"
head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$work/www/cdn/big/model.bin"
big_digest=$(sha256sum "$work/www/cdn/big/model.bin" | cut -d' ' -f1)
add_redirect big model.bin "$big_digest" "$((big_mib * 1024 * 1024))" /big/model.bin "$proxy_base"
mv "$work/www/cdn/big" "$work/www/big"
python3 - "$work/www/api/models/bench" "$commit" "${multi_names[@]}" <<'PY'
import json, sys
folder, commit, names = sys.argv[1], sys.argv[2], sys.argv[3:]
for repo, files in (("multi", names), ("big", ["model.bin"])):
    with open(f"{folder}/{repo}", "w") as out:
        json.dump({"sha": commit, "siblings": [{"rfilename": name} for name in files]}, out)
PY

write_trees

cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
$nginx_http_common
    log_format sent '\$status \$body_bytes_sent';
    server {
        listen 127.0.0.1:$port;
        root $work/www;
$tree_location
        location /api/models/ { default_type application/json; }
$redirects
        location /cdn/ { limit_rate $limit; access_log $work/logs/cdn.log sent; }
        location /big/ { limit_rate $big_limit; }
    }
}
CONF
start_nginx "$base/api/models/bench/big"

driver_env=(env HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
            HF_ENDPOINT="$base")
blobs_of() { echo "$work/home/.cache/huggingface/hub/models--bench--$1/blobs"; }

# check REPO BYTES TARGET LABEL [SENT]: every blob hashes to its name, nothing is left over, and the
# bytes sent (SENT, else the file server's access log) are at most TARGET x BYTES.
check() {
    local blobs bad=0 leftover sent
    blobs=$(blobs_of "$1")
    for blob in "$blobs"/*; do
        [[ $(sha256sum "$blob" | cut -d' ' -f1) == "$(basename "$blob")" ]] || { echo "blob $(basename "$blob") is wrong" >&2; bad=1; }
    done
    leftover=$(find "$blobs" "$work/home/.local/state" -type f \( -name '*.incomplete' -o -name '*.json' \) | wc -l)
    [[ $leftover -eq 0 ]] || { echo "$leftover partial or state files left" >&2; bad=1; }
    [[ -f "$work/home/.cache/huggingface/hub/models--bench--$1/refs/main" ]] || { echo "refs/main missing" >&2; bad=1; }
    sent=${5:-$(awk '{ total += $2 } END { printf "%.0f\n", total }' "$work/logs/cdn.log")}
    python3 - "$sent" "$2" "$3" "$4" "$bad" <<'PY'
import sys
sent, size, target, label, bad = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], int(sys.argv[5])
ratio = sent / size
print(f"{label}: bytes sent {ratio:.4f} x the repository's size (target <= {target}); blobs {'WRONG' if bad else 'all hash to their names'}, nothing left over")
sys.exit(0 if ratio <= target and not bad else 1)
PY
}

# kill_round SIGNAL: KILLS interruptions of the several-file download, then a run to its end.
kill_round() {
    rm -rf "${work:?}/home"
    mkdir -p "$work/home"
    : >"$work/logs/cdn.log"
    local done_early=0 count=0 status
    for _ in $(seq 1 "$kills"); do
        "${driver_env[@]}" "$driver" bench/multi 2>>"$work/logs/driver.log" &
        local victim=$!
        sleep "$(python3 -c 'import random; print(round(random.uniform(0.2, 1.5), 3))')"
        if ! kill -0 "$victim" 2>/dev/null; then
            status=0
            wait "$victim" || status=$?
            [[ $status -eq 0 ]] && { done_early=1; break; }
            echo "driver ended with $status before the signal" >&2
            exit 1
        fi
        kill "-$1" "$victim" 2>/dev/null || true
        wait "$victim" 2>/dev/null || true
        count=$((count + 1))
    done
    "${driver_env[@]}" "$driver" bench/multi
    echo "$1: $count interruptions$([[ $done_early -eq 1 ]] && echo ", then the download completed before the next")"
    check multi "$multi_bytes" 1.10 "$1 x $count"
}

kill_round KILL
kill_round TERM

# The network goes away for 5 s twice during the large file.
rm -rf "${work:?}/home"
mkdir -p "$work/home"
python3 "$(dirname "$0")/cutproxy.py" "$proxy_port" "$port" "$work/proxy-count" 5 &
proxy_pid=$!
trap 'kill "$proxy_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 50); do curl -sf -o /dev/null "$proxy_base/api/models/bench/big" && break; sleep 0.1; done
size=$((big_mib * 1024 * 1024))
partial="$(blobs_of big)/$big_digest.larkspan.incomplete"
start=$(now)
env HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" \
    HF_ENDPOINT="$proxy_base" "$driver" bench/big 2>>"$work/logs/driver.log" &
victim=$!
on_disk() { du -B1 "$partial" 2>/dev/null | cut -f1 || echo 0; }
for fraction in 25 60; do
    while kill -0 "$victim" 2>/dev/null && [[ $(on_disk) -lt $((size * fraction / 100)) ]]; do sleep 0.05; done
    kill -0 "$victim" 2>/dev/null || break
    kill -USR1 "$proxy_pid"
    echo "network away at about $fraction % for 5 s"
    sleep 5
done
wait "$victim"
elapsed=$(python3 -c "print(round($(now) - $start, 1))")
kill -TERM "$proxy_pid"
wait "$proxy_pid" || true
echo "$big_mib MiB with two 5 s outages completed in $elapsed s"
check big "$size" 1.05 "two outages" "$(cat "$work/proxy-count")"
