#!/usr/bin/env bash
# Builds the benchmarks (build-bench) and runs them all under a virtual display
# when there is none; prints one table of figures beside their references.
# QUILLON_BENCH_REPEATS (default 5) sets the repeats of every figure.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/scripts/setup.sh"
build="$root/build-bench"
repeats="${QUILLON_BENCH_REPEATS:-5}"

configure_and_build "$build" quillon_bench quillon_bench_process -- -DQUILLON_BUILD_TESTS=OFF \
  -DQUILLON_BUILD_BENCH=ON

ensure_display
results="$build/results"
mkdir -p "$results"
bench="$build/bench"
"$bench/quillon_bench" --benchmark_repetitions="$repeats" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/inprocess.json" --benchmark_out_format=json
"$bench/quillon_bench_process" --repeats "$repeats" --round-trip-repeats "$(( (repeats + 1) / 2 ))" \
  >"$results/process.json"
echo
python3 "$root/bench/table.py" "$results/inprocess.json" "$results/process.json"
