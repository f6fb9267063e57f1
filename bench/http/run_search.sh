#!/usr/bin/env bash
# Hub searches against the local test hub (tests/e2e/fake_hub.py), with each bench_hub_search given,
# alternately in the same run (say one built before a change and one after):
#
#   bench/http/run_search.sh BUILD_DIR [OTHER_BENCH_HUB_SEARCH…] [ROUNDS=200]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run_search.sh BUILD_DIR [OTHER_BINARY…]}
shift
binaries=("$build/bench/http/bench_hub_search" "$@")
log=$(mktemp)
python3 "$root/tests/e2e/fake_hub.py" >"$log" 2>&1 &
hub=$!
trap 'kill "$hub" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do
    port=$(head -n1 "$log" | tr -dc 0-9)
    [ -n "$port" ] && break
    sleep 0.1
done
export HF_ENDPOINT="http://127.0.0.1:$port"
for round in 1 2 3; do
    for binary in "${binaries[@]}"; do
        printf '%s (round %s): ' "$binary" "$round"
        "$binary" "${ROUNDS:-200}"
    done
done
