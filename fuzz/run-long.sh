#!/usr/bin/env bash
# A long fuzzing run: each target in turn for FUZZ_LONG_SECONDS (default 3600) with FUZZ_JOBS
# parallel jobs (default 4), from its checked-in corpus and the project's seeds, keeping the
# corpus it grows in FUZZ_WORK (default build/fuzz-long/<target>) for the next run. FUZZ_TARGETS
# picks targets (default all). Prints, per target, the executions, executions per second and
# the findings (inputs that crashed, leaked or timed out, kept beside the corpus); exits
# non-zero when there were any.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${FUZZ_LONG_SECONDS:-3600}"
jobs="${FUZZ_JOBS:-4}"
work="${FUZZ_WORK:-$root/build/fuzz-long}"
read -r -a targets <<<"${FUZZ_TARGETS:-decompress boot_flash boot_platform spi_models}"
declare -A options=(
  [decompress]="-timeout=10"
  [boot_flash]="-timeout=60 -max_len=600"
  [boot_platform]="-timeout=60"
  [spi_models]="-timeout=30"
)

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target make_decompress_seeds make_boot_seeds $(printf 'fuzz_%s ' "${targets[@]}")

summary=()
found=0
for target in "${targets[@]}"; do
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/findings"
  cp "$root"/fuzz/corpus/"$target"/* "$dir/corpus/" 2>/dev/null || true
  if [ "$target" = decompress ]; then
    "$build/fuzz/make_decompress_seeds" "$dir/corpus"
  else
    "$build/fuzz/make_boot_seeds" "$target" "$dir/corpus"
  fi
  rm -f "$dir"/fuzz-*.log
  echo "fuzz_$target: ${seconds}s, $jobs jobs, corpus $dir/corpus"
  # The fuzzer writes one log per job into the folder it runs in. A job that finds something
  # stops; the others go on.
  # shellcheck disable=SC2086
  (cd "$dir" && "$build/fuzz/fuzz_$target" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
    ${options[$target]} -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/findings/" corpus \
    >/dev/null 2>&1) || true
  executions=0
  for log in "$dir"/fuzz-*.log; do
    [ -f "$log" ] || continue
    # A job that stopped on a finding prints no final statistics; its last status line counts.
    n="$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)"
    if [ -z "$n" ]; then
      n="$(grep -ao '^#[0-9][0-9]*' "$log" | tail -n 1 | tr -d '#' || true)"
    fi
    executions=$((executions + ${n:-0}))
  done
  findings="$(find "$dir/findings" -type f | wc -l)"
  found=$((found + findings))
  summary+=("$(printf '%-22s %10s executions %8s/s %6s in corpus %4s findings' "fuzz_$target" "$executions" \
    "$((executions / seconds))" "$(find "$dir/corpus" -type f | wc -l)" "$findings")")
  find "$dir/findings" -type f -printf '  finding: %p\n'
done

printf '%s\n' "${summary[@]}"
[ "$found" -eq 0 ]
