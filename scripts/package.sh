#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [--check] [BUILD_DIR]
# A Release build with Debian's hardening flags (dpkg-buildflags) in BUILD_DIR (default build-package/),
# then CPack's DEB generator packs what `cmake --install` installs, under /usr, with the dependencies
# dpkg-shlibdeps finds. The last line printed is the package's path. With --check it then runs lintian
# on the package, appstreamcli validate --pedantic on its metainfo and desktop-file-validate on its
# desktop entry, prints what each says, and fails when lintian finds an error or either validator
# finds anything above a hint.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=no
if [ "${1:-}" = --check ]; then
    check=yes
    shift
fi
dir=$(realpath -m "${1:-$root/build-package}")

lists=("$root/scripts/packages-run.txt")
[ "$check" = yes ] && lists+=("$root/scripts/packages-test.txt")
"$root/scripts/install-deps.sh" "${lists[@]}"

# The flags Debian builds its own packages with: stack protector, fortified functions, read-only
# relocations, immediate binding. Run from the source folder, so that the file-prefix map they carry
# keeps the build machine's paths out of the binary.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Those flags also choose the optimisation (-O2), as for Debian's own packages, so the Release type
# only adds NDEBUG. Warnings do not stop this build: the test builds stop at them, and GCC with these
# flags warns falsely inside Qt's headers (-Wmaybe-uninitialized in the default value QList::value builds).
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DLARKSPAN_TESTS=OFF -DLARKSPAN_BENCH=OFF -DLARKSPAN_ASSERTIONS=OFF -DLARKSPAN_SANITIZE=OFF \
    -DLARKSPAN_WERROR=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"

rm -f "$dir"/larkspan_*.deb
(cd "$dir" && cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1) || {
    cat "$dir/cpack.log" >&2
    exit 1
}
debs=("$dir"/larkspan_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "$0: CPack made no package in $dir" >&2; exit 1; }
deb=${debs[0]}

if [ "$check" = yes ]; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    dpkg-deb -x "$deb" "$unpacked"
    status=0
    echo "== lintian $(basename "$deb")"
    lintian --fail-on error --display-info --pedantic "$deb" || status=1
    for metainfo in "$unpacked"/usr/share/metainfo/*.xml; do
        echo "== appstreamcli validate --pedantic --no-net ${metainfo#"$unpacked"}"
        # --no-net: the check must not depend on reaching the home page from the build machine.
        appstreamcli validate --pedantic --no-net "$metainfo" || status=1
    done
    echo "== appstreamcli validate-tree --pedantic --no-net (the metainfo, desktop entry and icon together)"
    appstreamcli validate-tree --pedantic --no-net "$unpacked" || status=1
    for entry in "$unpacked"/usr/share/applications/*.desktop; do
        echo "== desktop-file-validate ${entry#"$unpacked"}"
        # It exits 0 on hints and warnings alike; only hints pass here.
        out=$(desktop-file-validate "$entry" 2>&1) || status=1
        if [ -n "$out" ]; then
            echo "$out"
            if grep -qv ': hint: ' <<<"$out"; then status=1; fi
        fi
    done
    [ "$status" -eq 0 ] || { echo "$0: the package does not pass its checks" >&2; exit 1; }
    echo "== the package passes lintian, appstreamcli and desktop-file-validate"
fi
echo "$deb"
