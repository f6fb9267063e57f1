#!/usr/bin/env bash
# Download throughput of the engine against curl, both fetching the same file from a local nginx.
#
#   bench/download/run.sh [SIZE_MIB]        (default 1024; LIMIT=40m limits each connection)
#
# nginx serves a SIZE_MIB file behind a redirect whose X-Linked-Etag is the file's real SHA-256 (so
# the engine checks every byte), plus the hub's detail JSON. The driver and `curl -L -o` each fetch it
# three times, interleaved; the script prints the median throughput of both, their ratio (target
# >= 0.95) and the driver's peak RSS, the maximum of the runs (target <= 60 MB). Then the driver is
# killed (SIGKILL) at about half of the file and started again: it must continue by Range from what is
# on disk, and the blob must hash right. With LIMIT (nginx's limit_rate of each connection) the driver
# splits the file into ranges, so the kill and the resume are those of a split download, and the file
# server's access log may show at most 1.02 x the file's size sent in all. One unthrottled stream
# loses what the kernel's socket buffers held when the process died, which receive autotuning may
# grow to tcp_rmem's maximum (32 MiB on recent kernels, 6 MiB on older ones): the script prints that
# and checks that nothing more was fetched twice.
# DRIVER may name the bench_download_driver binary (see common.sh).
set -euo pipefail

size_mib=${1:-1024}
# shellcheck source=bench/download/common.sh
source "$(dirname "$0")/common.sh"

repo=bench/model
commit=0123456789abcdef0123456789abcdef01234567
mkdir -p "$work/www/cdn" "$work/www/api/models/bench" "$work/logs"
echo "creating a ${size_mib} MiB file..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/cdn/model.bin"
digest=$(sha256sum "$work/www/cdn/model.bin" | cut -d' ' -f1)
printf '{"sha":"%s","siblings":[{"rfilename":"model.bin"}]}' "$commit" >"$work/www/api/models/bench/model"

write_trees
# The hub lists every file with its size: a second start finds the file placed and fetches nothing.
printf '[{"type":"file","oid":"%s","size":%d,"path":"model.bin","lfs":{"oid":"%s","size":%d,"pointerSize":134}}]' \
    "$(printf 'model.bin' | sha1sum | cut -d' ' -f1)" "$((size_mib * 1024 * 1024))" "$digest" \
    "$((size_mib * 1024 * 1024))" >"$work/www/trees/bench/model.json"

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
$nginx_http_common
    log_format sent '\$status \$body_bytes_sent "\$http_range"';
    server {
        listen 127.0.0.1:$port;
        root $work/www;
$tree_location
        location = /api/models/$repo { default_type application/json; }
        location = /$repo/resolve/$commit/model.bin {
            add_header X-Linked-Etag "\"$digest\"" always;
            return 302 http://127.0.0.1:$port/cdn/model.bin;
        }
        location /cdn/ { access_log $work/logs/cdn.log sent; limit_rate ${LIMIT:-0}; }
    }
}
CONF
start_nginx "http://127.0.0.1:$port/api/models/$repo"

curl_times=()
driver_times=()
driver_rss=()
# Each timed run starts with nothing waiting to be written back, and each one's file is removed as
# soon as it is checked: the writeback of one run's gigabyte must not slow the next run down.
for run in 1 2 3; do
    rm -f "$work/curl.out"
    sync
    start=$(now)
    curl -fsS -L -o "$work/curl.out" "http://127.0.0.1:$port/$repo/resolve/$commit/model.bin"
    curl_times+=("$(python3 -c "print($(now) - $start)")")
    rm -f "$work/curl.out"

    rm -rf "${work:?}/home"
    mkdir -p "$work/home"
    sync
    start=$(now)
    HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" HF_ENDPOINT="http://127.0.0.1:$port" \
        /usr/bin/time -v -o "$work/time.txt" "$driver" "$repo"
    driver_times+=("$(python3 -c "print($(now) - $start)")")
    driver_rss+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")")
    blob="$work/home/.cache/huggingface/hub/models--bench--model/blobs/$digest"
    [[ $(stat -c %s "$blob") -eq $((size_mib * 1024 * 1024)) ]] || { echo "driver produced a wrong blob" >&2; exit 1; }
    rm -rf "${work:?}/home"
    echo "run $run: curl ${curl_times[-1]} s, driver ${driver_times[-1]} s, driver peak RSS ${driver_rss[-1]} kB"
done

python3 - "$size_mib" "${curl_times[*]}" "${driver_times[*]}" "${driver_rss[*]}" <<'PY'
import statistics, sys
size = float(sys.argv[1])
curl = statistics.median(float(t) for t in sys.argv[2].split())
driver = statistics.median(float(t) for t in sys.argv[3].split())
rss = max(int(k) for k in sys.argv[4].split())
print(f"curl   median: {size / curl:8.1f} MiB/s")
print(f"driver median: {size / driver:8.1f} MiB/s (SHA-256 checked)")
print(f"ratio driver/curl: {curl / driver:.2f} (target >= 0.95)")
print(f"driver peak RSS, maximum of the runs: {rss / 1024:.1f} MB (target <= 60 MB)")
PY

# Killed at about half of the file, then started again.
rm -rf "${work:?}/home"
mkdir -p "$work/home"
: >"$work/logs/cdn.log"
size=$((size_mib * 1024 * 1024))
blobs="$work/home/.cache/huggingface/hub/models--bench--model/blobs"
driver_env=(env HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
            HF_ENDPOINT="http://127.0.0.1:$port")
"${driver_env[@]}" "$driver" "$repo" &
victim=$!   # env execs the driver: this is the driver's own PID
partial="$blobs/$digest.larkspan.incomplete"
while kill -0 "$victim" 2>/dev/null; do
    [[ -f $partial && $(stat -c %s "$partial") -ge $((size / 2)) ]] && break
    sleep 0.005
done
kill -KILL "$victim" 2>/dev/null || true
wait "$victim" 2>/dev/null || true
kept=$(stat -c %s "$partial" 2>/dev/null || echo 0)
"${driver_env[@]}" /usr/bin/time -v -o "$work/time-resume.txt" "$driver" "$repo"
[[ $(sha256sum "$blobs/$digest" | cut -d' ' -f1) == "$digest" ]] || { echo "resumed blob is wrong" >&2; exit 1; }
leftover=$(find "$blobs" "$work/home/.local/state" -type f \( -name '*.incomplete' -o -name '*.json' \) | wc -l)
[[ $leftover -eq 0 ]] || { echo "resume left $leftover partial or state files" >&2; exit 1; }
# Started once more, on the complete repository, it ends at once and fetches nothing.
lines=$(wc -l <"$work/logs/cdn.log")
timeout 20 "${driver_env[@]}" "$driver" "$repo" || { echo "the driver did not end on a complete repository" >&2; exit 1; }
[[ $(wc -l <"$work/logs/cdn.log") -eq $lines ]] || { echo "a complete repository was fetched again" >&2; exit 1; }
sent=$(awk '{ total += $2 } END { printf "%.0f\n", total }' "$work/logs/cdn.log")
echo "killed at $kept of $size bytes on disk; the file server's log after the restart (the first line's bytes"
echo "beyond $kept were in the socket buffers when the process died):"
sed 's/^/    /' "$work/logs/cdn.log"
socket_bytes=$(( $(awk '{print $3}' /proc/sys/net/ipv4/tcp_rmem) + $(awk '{print $3}' /proc/sys/net/ipv4/tcp_wmem) ))
python3 - "$sent" "$size" "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-resume.txt")" \
    "${LIMIT:-}" "$socket_bytes" <<'PY'
import sys
sent, size, rss = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
split, socket_bytes = bool(sys.argv[4]), int(sys.argv[5])
if split:
    print(f"bytes sent for the file across kill and resume: {sent / size:.4f} x its size (target <= 1.02)")
    met = sent <= 1.02 * size
else:
    # The socket buffers of the one connection, and the 1 MiB read buffer of its socket in the process.
    bound = socket_bytes + 1024 * 1024
    print(f"bytes sent for the file across kill and resume: {sent / size:.4f} x its size; sent twice "
          f"{(sent - size) / 2**20:.1f} MiB (target <= {bound / 2**20:.0f} MiB: the socket buffers' most)")
    met = sent - size <= bound
print(f"resumed driver peak RSS: {rss / 1024:.1f} MB (target <= 60 MB)")
sys.exit(0 if met else 1)
PY
