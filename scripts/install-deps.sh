#!/usr/bin/env bash
# Installs the Debian packages named in the given list files that are not installed yet:
#   scripts/install-deps.sh scripts/packages-run.txt [scripts/packages-test.txt …]
# A list holds one package a line; blank lines and lines starting with # are skipped.
set -euo pipefail
if [ $# -eq 0 ]; then
    echo "usage: $0 PACKAGE_LIST…" >&2
    exit 2
fi
wanted=()
for list in "$@"; do
    [ -r "$list" ] || { echo "$0: cannot read package list $list" >&2; exit 2; }
    mapfile -t -O "${#wanted[@]}" wanted < <(grep -v -E '^\s*(#|$)' "$list" | tr -d '[:blank:]')
done
missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
