# What the download benches share; sourced, not run. Sets root and driver (DRIVER may name the
# bench_download_driver binary; by default it is looked up in build/ and build-*/ of the repository),
# checks the tools, makes the work folder $work (removed on exit unless KEEP is set) and a free
# loopback $port, and offers nginx_http_common, start_nginx and now.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
driver=${DRIVER:-}
if [[ -z $driver ]]; then
    for candidate in "$root"/build/bench/download/bench_download_driver "$root"/build-*/bench/download/bench_download_driver; do
        if [[ -x $candidate ]]; then driver=$candidate; break; fi
    done
fi
[[ -x $driver ]] || { echo "bench_download_driver not found: build it or set DRIVER" >&2; exit 2; }
for tool in nginx curl python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-bench.XXXXXX")
nginx_pid=
cleanup() {
    if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"   # nginx's workers run as another user when started by root
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# What every bench's nginx.conf holds in its http block: no access log unless a location asks for
# one, temporary files in $work, files sent as bytes with sendfile.
nginx_http_common="    access_log off;
    client_body_temp_path $work/tmp-body;
    proxy_temp_path $work/tmp-proxy;
    fastcgi_temp_path $work/tmp-fastcgi;
    uwsgi_temp_path $work/tmp-uwsgi;
    scgi_temp_path $work/tmp-scgi;
    default_type application/octet-stream;
    sendfile on;"

# A download lists its files from the tree of the repository's commit: each bench writes the details
# into www/api/models/bench/ and write_trees turns their siblings into tree listings under
# www/trees/bench/, which tree_location (in each server block) serves for /api/models/<repo>/tree/<commit>.
tree_location='        location ~ ^/api/models/(.+)/tree/[^/]+$ { default_type application/json; alias '"$work"'/www/trees/$1.json; }'
write_trees() {   # write_trees: the tree of every detail in www/api/models/bench, from its siblings
    python3 - "$work/www/api/models/bench" "$work/www/trees/bench" <<'PY'
import hashlib, json, os, sys
details, trees = sys.argv[1], sys.argv[2]
os.makedirs(trees, exist_ok=True)
for name in os.listdir(details):
    path = os.path.join(details, name)
    if not os.path.isfile(path):
        continue
    with open(path) as source:
        detail = json.load(source)
    entries = [{"type": "file", "oid": hashlib.sha1(s["rfilename"].encode()).hexdigest(), "path": s["rfilename"]}
               for s in detail.get("siblings", [])]
    with open(os.path.join(trees, name + ".json"), "w") as out:
        json.dump(entries, out)
PY
}

# start_nginx URL: runs nginx with $work/nginx.conf until the script ends, and waits until URL answers.
start_nginx() {
    nginx -p "$work" -e "$work/logs/error.log" -c "$work/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -sf -o /dev/null "$1" && break
        sleep 0.1
    done
}

now() { date +%s.%N; }
