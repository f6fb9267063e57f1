#!/usr/bin/env bash
# Digest of a 4 GiB LM Studio weights file: Larkspan's reader (bench_digest) against sha256sum on the
# same file, interleaved rounds so load swings hit both alike; prints the median MB/s of each and the
# ratio (target >= 0.9), and that the digest cost one read of the file.
#
# Usage: bench/digest/run.sh <build dir with bench_digest> [rounds]
set -euo pipefail
build=${1:?usage: run.sh <build dir> [rounds]}
rounds=${2:-3}
bench="$build/bench/digest/bench_digest"
[ -x "$bench" ] || { echo "no $bench: build the bench_digest target" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/model.Q4_K_M.gguf"
size=$((4 * 1024 * 1024 * 1024))
# Real bytes (a sparse file would read from no disk blocks): random data, written once.
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null   # both readers start with the file in the page cache

now() { date +%s%N; }
ours=()
theirs=()
for round in $(seq "$rounds"); do
    rm -f "$work/digests"
    out=$("$bench" "$file" "$work/digests")
    ours+=("$(awk '/^seconds/ {print $2}' <<<"$out")")
    ourDigest=$(awk '/^digest/ {print $2}' <<<"$out")
    [ "$round" = 1 ] && grep -E '^bytes read' <<<"$out"
    start=$(now)
    theirDigest=$(sha256sum "$file" | cut -d' ' -f1)
    end=$(now)
    theirs+=("$(awk -v ns=$((end - start)) 'BEGIN {printf "%.3f", ns / 1e9}')")
    [ "$ourDigest" = "$theirDigest" ] || { echo "digests differ: $ourDigest vs $theirDigest" >&2; exit 1; }
    echo "round $round: bench_digest ${ours[-1]} s, sha256sum ${theirs[-1]} s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ourMedian=$(median "${ours[@]}")
theirMedian=$(median "${theirs[@]}")
awk -v o="$ourMedian" -v t="$theirMedian" -v s="$size" 'BEGIN {
    printf "bench_digest: %.0f MB/s (median of the rounds)\n", s / o / 1e6
    printf "sha256sum:    %.0f MB/s\n", s / t / 1e6
    printf "ratio: %.2f (target >= 0.9)\n", t / o
}'
