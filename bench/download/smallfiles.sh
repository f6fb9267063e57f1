#!/usr/bin/env bash
# Repositories of many small files: what each file costs the engine beyond its bytes, against curl
# fetching the same files from a local nginx on as many connections as the engine may use.
#
#   bench/download/smallfiles.sh [ROUNDS]        (default 3; FILE_KIB=64 COUNTS="100 500 2000")
#
# One repository per count of COUNTS, each of that many random files of FILE_KIB, served two ways:
# behind the hub's redirect whose X-Linked-Etag is the file's SHA-256 and X-Linked-Size its size, and
# directly, a 200 whose ETag is the SHA-256 (as the hub answers for files it serves itself). Each round,
# interleaved, fetches every repository with the driver and with
# `curl --parallel --parallel-max 8`. The script prints, per repository, the median times and the
# ratio curl/driver (target >= 0.5 on 500 files); the driver's time per file at the smallest and the
# largest count and their ratio (target <= 1.25: the cost of a file does not grow with their number);
# and the driver's peak RSS, the maximum over all its runs (target <= 60 MB).
# DRIVER may name the bench_download_driver binary (see common.sh); BASELINE_DRIVER, when set, names
# a second driver binary whose runs are interleaved with the first's and printed beside them.
set -euo pipefail

rounds=${1:-3}
file_kib=${FILE_KIB:-64}
read -r -a counts <<<"${COUNTS:-100 500 2000}"
# shellcheck source=bench/download/common.sh
source "$(dirname "$0")/common.sh"
baseline=${BASELINE_DRIVER:-}

commit=0123456789abcdef0123456789abcdef01234567
base="http://127.0.0.1:$port"
mkdir -p "$work/www/api/models/bench" "$work/logs"

echo "creating ${counts[*]} files of $file_kib KiB..."
etags=""
for count in "${counts[@]}"; do
    folder="$work/www/cdn/small-$count"
    mkdir -p "$folder"
    python3 - "$folder" "$count" "$file_kib" "$work/www/api/models/bench" "$commit" >>"$work/etags.map" <<'PY'
import hashlib, json, os, sys
folder, count, kib, api, commit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
names = []
for i in range(count):
    name = f"shard-{i:05d}.bin"
    data = os.urandom(kib * 1024)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
    names.append(name)
    digest = hashlib.sha256(data).hexdigest()
    print(f'    /cdn/small-{count}/{name} "\\"{digest}\\"";')
for style in ("redirect", "direct"):
    with open(f"{api}/{style}-{count}", "w") as out:
        json.dump({"sha": commit, "siblings": [{"rfilename": name} for name in names]}, out)
PY
done
etags=$(cat "$work/etags.map")

write_trees

cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 512; }
http {
$nginx_http_common
    map_hash_bucket_size 256;
    map_hash_max_size 65536;
    map \$file_path \$blob_etag {
        default "";
$etags
    }
    server {
        listen 127.0.0.1:$port;
        root $work/www;
$tree_location
        location /api/models/ { default_type application/json; }
        location ~ ^/bench/redirect-([0-9]+)/resolve/$commit/(.+)\$ {
            set \$file_path /cdn/small-\$1/\$2;
            add_header X-Linked-Etag \$blob_etag always;
            add_header X-Linked-Size $((file_kib * 1024)) always;
            return 302 $base/cdn/small-\$1/\$2;
        }
        location ~ ^/bench/direct-([0-9]+)/resolve/$commit/(.+)\$ {
            set \$file_path /cdn/small-\$1/\$2;
            etag off;
            add_header ETag \$blob_etag always;
            alias $work/www/cdn/small-\$1/\$2;
        }
        location /cdn/ { }
    }
}
CONF
start_nginx "$base/api/models/bench/redirect-${counts[0]}"

elapsed() { python3 -c "print($(now) - $1)"; }
run_driver() {   # run_driver LABEL BINARY REPO: a fresh home each time; prints seconds, records peak RSS
    rm -rf "${work:?}/home"
    mkdir -p "$work/home"
    local start
    start=$(now)
    HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" \
        HF_ENDPOINT="$base" /usr/bin/time -v -o "$work/time.txt" "$2" "bench/$3" >&2
    elapsed "$start"
    local placed
    placed=$(find "$work/home/.cache/huggingface/hub/models--bench--$3/blobs" -type f | wc -l)
    [[ $placed -eq ${3##*-} ]] || { echo "$1 placed $placed blobs of ${3##*-}" >&2; exit 1; }
    awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >>"$work/rss-$1.txt"
}
run_curl() {   # run_curl REPO COUNT
    rm -rf "$work/curl"
    mkdir -p "$work/curl"
    local start arguments=()
    for i in $(seq 0 $(($2 - 1))); do
        printf -v name 'shard-%05d.bin' "$i"
        arguments+=(-o "$work/curl/$name" "$base/bench/$1/resolve/$commit/$name")
    done
    start=$(now)
    curl -fsS --no-progress-meter -L --parallel --parallel-max 8 "${arguments[@]}"
    elapsed "$start"
}

# Times by key "style count tool".
declare -A times
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for count in "${counts[@]}"; do
        for style in redirect direct; do
            t_driver=$(run_driver driver "$driver" "$style-$count")
            t_curl=$(run_curl "$style-$count" "$count")
            times["$style $count driver"]+=" $t_driver"
            times["$style $count curl"]+=" $t_curl"
            line+=" $style-$count driver $t_driver s curl $t_curl s"
            if [[ -n $baseline ]]; then
                t_base=$(run_driver baseline "$baseline" "$style-$count")
                times["$style $count baseline"]+=" $t_base"
                line+=" baseline $t_base s"
            fi
            line+=";"
        done
    done
    echo "$line"
done

{
    for key in "${!times[@]}"; do echo "$key:${times[$key]}"; done
} >"$work/times.txt"
python3 - "$work/times.txt" "$file_kib" "$work" "${counts[@]}" <<'PY'
import os, statistics, sys
path, kib, work, counts = sys.argv[1], int(sys.argv[2]), sys.argv[3], [int(c) for c in sys.argv[4:]]
times = {}
for line in open(path):
    key, values = line.split(":", 1)
    times[key] = statistics.median(float(v) for v in values.split())
for style in ("redirect", "direct"):
    for count in counts:
        d, c = times[f"{style} {count} driver"], times[f"{style} {count} curl"]
        text = f"{style:8} {count:5} x {kib} KiB: driver {d:7.2f} s ({d / count * 1000:6.2f} ms/file), curl --parallel 8 {c:6.2f} s, ratio curl/driver {c / d:.3f}"
        if f"{style} {count} baseline" in times:
            b = times[f"{style} {count} baseline"]
            text += f"; baseline driver {b:7.2f} s ({b / count * 1000:6.2f} ms/file), ratio baseline/driver {b / d:.2f}"
        print(text + (" (target >= 0.5)" if count == 500 else ""))
    small, large = min(counts), max(counts)
    flat = (times[f"{style} {large} driver"] / large) / (times[f"{style} {small} driver"] / small)
    curl_flat = (times[f"{style} {large} curl"] / large) / (times[f"{style} {small} curl"] / small)
    print(f"{style:8} driver time per file at {large} files / at {small} files: {flat:.2f} (target <= 1.25; curl's: {curl_flat:.2f})")
for label in ("driver", "baseline"):
    if not os.path.exists(os.path.join(work, f"rss-{label}.txt")):
        continue
    rss = [int(k) for k in open(os.path.join(work, f"rss-{label}.txt")).read().split()]
    print(f"{label} peak RSS: maximum of {len(rss)} runs {max(rss) / 1024:.1f} MB, median {statistics.median(rss) / 1024:.1f} MB" + (" (target <= 60 MB)" if label == "driver" else ""))
PY
