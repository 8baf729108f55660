#!/usr/bin/env bash
# Builds everything from a clean build directory and runs every test: the
# display-free tests in parallel, then the window tests one at a time on one
# virtual display (they move windows and press keys). Then the sanitizer
# builds run the display-free tests and a short run of every fuzz target.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/setup.sh"

build="$root/build-test"
rm -rf "$build" "$root/build-asan" "$root/build-tsan"
configure_and_build "$build" -- -DQUILLON_WERROR=ON

ensure_display
cd "$build"
status=0
ctest --output-on-failure -j "$jobs" -LE gui || status=1
ctest --output-on-failure -L gui || status=1
"$root/scripts/sanitize.sh" 3 || status=1
exit $status
