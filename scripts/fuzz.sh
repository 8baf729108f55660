#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for the given number
# of seconds (default 5), starting from the seeds in fuzz/corpus/<target>.
# New inputs go to build-fuzz/corpus, crashes to build-fuzz/artifacts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds="${1:-5}"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_FUZZ=ON -DQUILLON_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs" --target quillon_fuzz_targets

# The dictionary of each target's input format, when it has one.
dictionary() {
  case "$1" in
    layouts_file | preferences_file | command_args | invoke_message | container_reply | update_reply)
      echo "$root/fuzz/json.dict" ;;
    zip_extract) echo "$root/fuzz/zip.dict" ;;
  esac
}
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/logs" "$build/artifacts"
failed=()
for seeds in "$root"/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  work="$build/corpus/$target"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target-")
  dict="$(dictionary "$target")"
  [ -n "$dict" ] && options+=(-dict="$dict")
  log="$build/logs/$target.log"
  if "$build/fuzz/fuzz_$target" "${options[@]}" "$work" "$seeds" >"$log" 2>&1; then
    printf '%-20s ok   %s runs\n' "$target" "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  else
    printf '%-20s FAILED (log: %s)\n' "$target" "$log"
    tail -n 40 "$log"
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
