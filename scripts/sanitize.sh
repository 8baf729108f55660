#!/usr/bin/env bash
# Builds the display-free tests and the fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), runs the tests, and runs each fuzz
# target for the given seconds (default 3). Then builds the test binaries of
# the concurrent parts with ThreadSanitizer (build-tsan) and runs them. Any
# finding fails its test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
fuzz_seconds="${1:-3}"

# Layouts manager and delayed save, installation task table, script executor
# and framework runtime, updater state, container client.
concurrent_targets=(window_manager_tests app_manager_tests shell_tests framework_tests updater_tests
                    container_client_tests)

# The test binaries that have tests outside the "gui" label.
unit_targets() {
  python3 - "$root/tests" <<'PY'
import glob, os, re, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*", "CMakeLists.txt"))):
    text = open(path, encoding="utf-8").read()
    for name, options in re.findall(r"gtest_discover_tests\(\s*(\w+)([^)]*)\)", text):
        if not re.search(r"\bLABELS\s+gui\b", options):
            print(name)
PY
}

run_unit_tests() {  # build_dir
  # A test that hangs (for instance at exit) fails instead of stalling the run.
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 120 -LE gui -E '_NOT_BUILT$')
}

mapfile -t unit < <(unit_targets | sort -u)
tsan=()
for target in "${concurrent_targets[@]}"; do
  [[ " ${unit[*]} " == *" $target "* ]] && tsan+=("$target")
done

# Findings in system libraries only are suppressed; see the file for why.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="second_deadlock_stack=1"

# Unoptimised with line tables: the tests spend their time waiting, not
# computing, and optimised instrumented builds take far longer to compile.
flags="-O0 -gline-tables-only"
status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: ${unit[*]} and the fuzz targets"
sanitized_build "$root/build-asan" address,undefined "$flags" "${unit[@]}" quillon_fuzz_targets -- \
  -DQUILLON_BUILD_FUZZ=ON
run_unit_tests "$root/build-asan" || status=1
run_fuzz_targets "$root/build-asan" "$fuzz_seconds" || status=1
echo "== ThreadSanitizer: ${tsan[*]}"
sanitized_build "$root/build-tsan" thread "$flags" "${tsan[@]}"
run_unit_tests "$root/build-tsan" || status=1
exit $status
