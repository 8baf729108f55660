#!/usr/bin/env bash
# Builds the display-free tests and the fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), runs the tests, and runs each fuzz
# target for the given seconds (default 3). Then builds the test binaries of
# the concurrent parts with ThreadSanitizer (build-tsan) and runs them. Any
# finding fails its test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
fuzz_seconds="${1:-3}"

# Display-free test binaries of the concurrent parts: layouts manager and
# delayed save, installation task table, script executor and framework
# runtime, updater state, container client.
concurrent_targets=(window_manager_tests app_manager_tests shell_tests framework_tests updater_tests
                    container_client_tests)

run_unit_tests() {  # build_dir
  # A test that hangs (for instance at exit) fails instead of stalling the run.
  # The install test checks the installed layout, which no sanitizer
  # changes; these builds leave the executable out.
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 120 -LE '^(gui|install)$' -E '_NOT_BUILT$')
}

# Findings in system libraries only are suppressed; see the file for why.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="second_deadlock_stack=1"

# Unoptimised with line tables: the tests spend their time waiting, not
# computing, and optimised instrumented builds take far longer to compile.
flags="-O0 -gline-tables-only"
status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the display-free tests and the fuzz targets"
# quillon_display_free_tests builds every test binary with tests outside the "gui" label.
sanitized_build "$root/build-asan" address,undefined "$flags" quillon_display_free_tests quillon_fuzz_targets -- \
  -DQUILLON_BUILD_FUZZ=ON
run_unit_tests "$root/build-asan" || status=1
run_fuzz_targets "$root/build-asan" "$fuzz_seconds" || status=1
echo "== ThreadSanitizer: ${concurrent_targets[*]}"
sanitized_build "$root/build-tsan" thread "$flags" "${concurrent_targets[@]}"
run_unit_tests "$root/build-tsan" || status=1
exit $status
