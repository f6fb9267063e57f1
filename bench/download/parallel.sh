#!/usr/bin/env bash
# Download throughput where each connection is limited, as CDNs and mirrors often limit it: the
# engine against curl using several connections, all fetching from a local nginx whose file server
# sends at most LIMIT per connection. The same large file is also fetched without any limit, to show
# that the engine's several connections cost nothing when one connection is already fast enough.
#
#   bench/download/parallel.sh [ROUNDS]        (default 5; LIMIT=40m FILES=8 FILE_MIB=128 BIG_MIB=1024)
#
# Three repositories: FILES files of FILE_MIB each and one file of BIG_MIB, both served under /cdn/
# with the limit, and bench/fast, whose model.bin is the same BIG_MIB file (a hard link, no extra
# disk) served under /fast/ without a limit. Each sits behind the hub's redirect whose X-Linked-Etag
# is the file's SHA-256 and X-Linked-Size its size, so the engine checks every byte. Each round,
# interleaved, fetches the several-file repository with the driver and with
# `curl --parallel --parallel-max FILES`, the large file with the driver and with 8 parallel
# `curl --range` parts, and the unthrottled large file with the driver and with one `curl -L -o`
# connection. The script prints median throughputs, the driver/curl ratios (targets >= 0.9 with the
# limit, >= 0.95 without it) and the driver's peak RSS, the maximum over all its runs (target <= 60 MB).
# DRIVER may name the bench_download_driver binary (see common.sh).
set -euo pipefail

rounds=${1:-5}
limit=${LIMIT:-40m}
files=${FILES:-8}
file_mib=${FILE_MIB:-128}
big_mib=${BIG_MIB:-1024}
# shellcheck source=bench/download/common.sh
source "$(dirname "$0")/common.sh"

commit=0123456789abcdef0123456789abcdef01234567
mkdir -p "$work/www/cdn/multi" "$work/www/cdn/big" "$work/www/fast" "$work/www/api/models/bench" "$work/logs"
base="http://127.0.0.1:$port"

# The files, the detail answers and, per file, the hub's redirect naming its blob and size.
echo "creating $files x $file_mib MiB and $big_mib MiB of random files..."
redirects=""
add_redirect() {   # add_redirect REPO NAME DIGEST BYTES TARGET_PATH
    local block
    printf -v block '        location = /bench/%s/resolve/%s/%s {\n            add_header X-Linked-Etag "\\"%s\\"" always;\n            add_header X-Linked-Size %s always;\n            return 302 %s%s;\n        }\n' \
        "$1" "$commit" "$2" "$3" "$4" "$base" "$5"
    redirects+=$block
}
add_file() {   # add_file REPO NAME MIB: a random file under /cdn/ and its redirect; sets digest
    local path="$work/www/cdn/$1/$2"
    head -c "$(($3 * 1024 * 1024))" /dev/urandom >"$path"
    digest=$(sha256sum "$path" | cut -d' ' -f1)
    add_redirect "$1" "$2" "$digest" "$(($3 * 1024 * 1024))" "/cdn/$1/$2"
}
multi_names=()
for i in $(seq 1 "$files"); do
    multi_names+=("part-$i.bin")
    add_file multi "part-$i.bin" "$file_mib"
done
add_file big model.bin "$big_mib"
# The unthrottled repository shares the large file's bytes, and so its digest.
ln "$work/www/cdn/big/model.bin" "$work/www/fast/model.bin"
add_redirect fast model.bin "$digest" "$((big_mib * 1024 * 1024))" /fast/model.bin
python3 - "$work/www/api/models/bench" "$commit" "${multi_names[@]}" <<'PY'
import json, sys
folder, commit, names = sys.argv[1], sys.argv[2], sys.argv[3:]
for repo, files in (("multi", names), ("big", ["model.bin"]), ("fast", ["model.bin"])):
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
    server {
        listen 127.0.0.1:$port;
        root $work/www;
$tree_location
        location /api/models/ { default_type application/json; }
$redirects
        location /cdn/ { limit_rate $limit; }
        location /fast/ { }
    }
}
CONF
start_nginx "$base/api/models/bench/big"

elapsed() { python3 -c "print($(now) - $1)"; }
run_driver() {   # run_driver REPO: a fresh home each time; prints seconds, records peak RSS
    rm -rf "${work:?}/home"
    mkdir -p "$work/home"
    local start
    sync   # what earlier runs left to write back is written now, outside the timing
    start=$(now)
    HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" \
        HF_ENDPOINT="$base" /usr/bin/time -v -o "$work/time.txt" "$driver" "bench/$1" >&2
    elapsed "$start"
    awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >>"$work/rss.txt"
}
curl_multi() {
    rm -rf "$work/curl"
    mkdir -p "$work/curl"
    local start arguments=()
    for name in "${multi_names[@]}"; do
        arguments+=(-o "$work/curl/$name" "$base/bench/multi/resolve/$commit/$name")
    done
    sync   # what earlier runs left to write back is written now, outside the timing
    start=$(now)
    curl -fsS --no-progress-meter -L --parallel --parallel-max "$files" "${arguments[@]}"
    elapsed "$start"
}
curl_ranges() {
    rm -rf "$work/curl"
    mkdir -p "$work/curl"
    local size=$((big_mib * 1024 * 1024)) start part pids=()
    local step=$((size / 8))
    sync   # what earlier runs left to write back is written now, outside the timing
    start=$(now)
    for part in 0 1 2 3 4 5 6 7; do
        local from=$((part * step)) to=$(((part + 1) * step - 1))
        [[ $part -eq 7 ]] && to=$((size - 1))
        curl -fsS -L --range "$from-$to" -o "$work/curl/part-$part" "$base/bench/big/resolve/$commit/model.bin" &
        pids+=($!)
    done
    for part in "${pids[@]}"; do wait "$part"; done
    elapsed "$start"
}
curl_single() {   # the unthrottled large file over one connection, as run.sh fetches it
    rm -rf "$work/curl"
    mkdir -p "$work/curl"
    local start
    sync   # what earlier runs left to write back is written now, outside the timing
    start=$(now)
    curl -fsS -L -o "$work/curl/model.bin" "$base/bench/fast/resolve/$commit/model.bin"
    elapsed "$start"
}

# pair ROUND REPO CURL_STEP DRIVER_TIMES CURL_TIMES: one driver run and one curl run of a case, their
# times appended to the two arrays named. Odd rounds run the driver first, even rounds curl: what one
# run leaves behind (a warm cache, say) then weighs on both alike.
pair() {
    local -n driver_times=$4 curl_times=$5
    if (($1 % 2)); then
        driver_times+=("$(run_driver "$2")")
        curl_times+=("$($3)")
    else
        curl_times+=("$($3)")
        driver_times+=("$(run_driver "$2")")
    fi
}

multi_mib=$((files * file_mib))
declare -a driver_multi curl_multi_times driver_big curl_big driver_fast curl_fast
for round in $(seq 1 "$rounds"); do
    pair "$round" multi curl_multi driver_multi curl_multi_times
    pair "$round" big curl_ranges driver_big curl_big
    pair "$round" fast curl_single driver_fast curl_fast
    echo "round $round: $files files: driver ${driver_multi[-1]} s, curl --parallel ${curl_multi_times[-1]} s;" \
        "$big_mib MiB: driver ${driver_big[-1]} s, 8 curl ranges ${curl_big[-1]} s;" \
        "$big_mib MiB unthrottled: driver ${driver_fast[-1]} s, one curl ${curl_fast[-1]} s"
done

python3 - "$multi_mib" "$big_mib" "${driver_multi[*]}" "${curl_multi_times[*]}" "${driver_big[*]}" \
    "${curl_big[*]}" "${driver_fast[*]}" "${curl_fast[*]}" "$(tr '\n' ' ' <"$work/rss.txt")" "$limit" <<'PY'
import statistics, sys
multi, big = float(sys.argv[1]), float(sys.argv[2])
median = lambda text: statistics.median(float(t) for t in text.split())
dm, cm, db, cb, df, cf = (median(a) for a in sys.argv[3:9])
rss = max(int(k) for k in sys.argv[9].split())
print(f"per-connection limit: nginx limit_rate {sys.argv[10]}")
print(f"several files: driver {multi / dm:7.1f} MiB/s, curl --parallel {multi / cm:7.1f} MiB/s, ratio {cm / dm:.2f} (target >= 0.9)")
print(f"one large file: driver {big / db:7.1f} MiB/s, 8 curl ranges {big / cb:7.1f} MiB/s, ratio {cb / db:.2f} (target >= 0.9)")
print(f"unthrottled large file: driver {big / df:7.1f} MiB/s, curl (one connection) {big / cf:7.1f} MiB/s, ratio {cf / df:.2f} (target >= 0.95)")
print(f"driver peak RSS, maximum of all runs: {rss / 1024:.1f} MB (target <= 60 MB)")
PY
