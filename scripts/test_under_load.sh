#!/usr/bin/env bash
# Proves that no test depends on the machine's speed: builds the tests, then
# runs the display-free and the window suites while 4 x nproc busy loops keep
# every core busy. The loops stop when the script ends, however it ends.
# Prints each suite's time and the load average it ran under.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build="$root/build-test"
configure_and_build "$build" -- -DQUILLON_WERROR=ON
ensure_display

loops=()
stop_loops() {
  ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null
  wait "${loops[@]}" 2>/dev/null || true
  loops=()
}
on_exit stop_loops
for _ in $(seq $((4 * $(nproc)))); do
  (while :; do :; done) &
  loops+=($!)
done

suite() {  # name ctest-arguments...
  local name="$1" start status=0
  shift
  start=$(date +%s)
  (cd "$build" && ctest --output-on-failure "$@") || status=1
  echo "== $name: $(($(date +%s) - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  return $status
}

status=0
suite "display-free tests" -j "$jobs" -LE '^(gui|install)$' || status=1
suite "window tests" -L gui || status=1
exit $status
