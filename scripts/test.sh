#!/usr/bin/env bash
# Installs what is missing (the build-and-run packages and what the tests and benchmarks add), builds
# with libstdc++ and Qt assertions on (and warnings as errors under CI=true), and runs every test,
# then builds and checks the Debian package and runs the end-to-end run, which also installs, starts
# and removes that package, the screen reader's view of the panel over AT-SPI, and the Wayland
# sessions' end-to-end runs (tests/e2e/wayland-*.sh). With CI=true (or LARKSPAN_SANITIZE=1) the suite
# runs a second time in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" "$root/scripts/packages-run.txt" "$root/scripts/packages-test.txt"

run_suite() {
    local dir=$1; shift
    "$root/scripts/build.sh" "$dir" -DLARKSPAN_ASSERTIONS=ON "$@"
    (cd "$dir" && ctest --output-on-failure -j 2 --timeout 300)
}

run_suite "$root/build-test"
# The Debian package, checked by lintian, appstreamcli and desktop-file-validate; its path is the last
# line printed.
mkdir -p "$root/build-package"
"$root/scripts/package.sh" --check "$root/build-package" | tee "$root/build-package/package.log"
deb=$(tail -n 1 "$root/build-package/package.log")
if [ -x "$root/tests/e2e/run-e2e.sh" ]; then
    E2E_DEB=$deb "$root/tests/e2e/run-e2e.sh" "$root/build-test/src/app/larkspan"
fi
"$root/tests/e2e/run-a11y.sh" "$root/build-test/src/app/larkspan"
# The Wayland sessions, each in its own script: sway with waybar, KDE Plasma on KWin, GNOME Shell with
# the AppIndicator extension.
for session in "$root"/tests/e2e/wayland-*.sh; do
    [ -x "$session" ] && "$session" "$root/build-test/src/app/larkspan" "$root/build-test/e2e-shots"
done
if [ "${CI:-}" = "true" ] || [ "${LARKSPAN_SANITIZE:-}" = "1" ]; then
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite "$root/build-sanitize" -DLARKSPAN_SANITIZE=ON -DLARKSPAN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
fi
echo "All tests passed."
