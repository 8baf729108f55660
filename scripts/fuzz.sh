#!/usr/bin/env bash
# The longer fuzzing run: builds the fuzz targets with clang (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz and runs each
# for the given number of seconds (default 60). The test command runs them
# briefly from its sanitizer build (scripts/sanitize.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds="${1:-60}"
sanitized_build "$root/build-fuzz" address,undefined "-O1 -gline-tables-only" quillon_fuzz_targets -- \
  -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_FUZZ=ON
run_fuzz_targets "$root/build-fuzz" "$seconds"
