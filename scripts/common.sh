# Shared by the scripts: where things are, and a virtual display when there is none.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# Runs the command when the script ends: normally, on an error, or when
# interrupted or terminated. Commands run in the order they were given.
exit_actions=()
on_exit() {
  exit_actions+=("$1")
  trap 'for action in "${exit_actions[@]}"; do $action || true; done' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Builds the given targets, or everything when none are given.
configure_and_build() {  # build_dir [target...] [-- cmake args...]
  local dir="$1"
  shift
  local targets=() args=()
  while (($#)) && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  (($#)) && shift && args=("$@")
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
  if ((${#targets[@]})); then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

# Starts Xvfb on a free display when DISPLAY is unset; stopped when the script exits.
# Xvfb itself picks the display (-displayfd) and says which once it listens, so
# two scripts started at once never share one. -noreset: by default the server
# resets whenever its last client leaves and refuses connections until it is
# done, so a test that started just after the previous one ended could not
# open the display.
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local ready n=""
  ready="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
  xvfb_pid=$!
  on_exit stop_display
  for _ in $(seq 100); do
    # The number is written as one line once the server listens.
    if [ "$(wc -l <"$ready")" -ge 1 ]; then n="$(tr -dc 0-9 <"$ready")"; break; fi
    sleep 0.1
  done
  rm -f "$ready"
  if [ -z "$n" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
}

stop_display() {
  kill "$xvfb_pid" 2>/dev/null || true
}

# Configures an instrumented clang build, unity batches throughout (the
# regular build checks each file of the shell on its own), and builds targets.
sanitized_build() {  # build_dir sanitizers optimisation target... [-- cmake args...]
  local dir="$1" sanitize="$2" flags="$3"
  shift 3
  local targets=()
  while (($#)) && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  (($#)) && shift
  CC=clang CXX=clang++ configure_and_build "$dir" "${targets[@]}" -- \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_UNITY_BUILD=ON -DQUILLON_SANITIZE="$sanitize" -DQUILLON_WERROR=ON "$@"
}

# Runs every fuzz target of a build for the given seconds, starting from the
# seeds in fuzz/corpus/<target>. New inputs go to <build>/corpus, crashes to
# <build>/artifacts.
run_fuzz_targets() {  # build_dir seconds
  local build="$1" seconds="$2" failed=()
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  mkdir -p "$build/logs" "$build/artifacts"
  for seeds in "$root"/fuzz/corpus/*/; do
    local target work log options
    target="$(basename "$seeds")"
    work="$build/corpus/$target"
    log="$build/logs/$target.log"
    mkdir -p "$work"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$build/artifacts/$target-")
    case "$target" in  # the dictionary of the target's input format
      layouts_file | preferences_file | command_args | invoke_message | container_reply | update_reply)
        options+=(-dict="$root/fuzz/json.dict") ;;
      zip_extract) options+=(-dict="$root/fuzz/zip.dict") ;;
    esac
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
    return 1
  fi
}
