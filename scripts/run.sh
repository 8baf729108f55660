#!/usr/bin/env bash
# Builds the shell alone (none of the tests) and starts it. Without a display
# it runs under Xvfb for a few seconds and saves a screenshot to
# build/screenshot.png.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/setup.sh"
configure_and_build "$root/build" quillon

if [ -n "${DISPLAY:-}" ]; then
  exec "$root/build/src/quillon"
fi
ensure_display
"$root/build/src/quillon" &
pid=$!
sleep "${QUILLON_SCREENSHOT_DELAY:-8}"
import -window root "$root/build/screenshot.png"
echo "Screenshot saved to $root/build/screenshot.png"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
