#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a short while from its
# checked-in corpus (every earlier finding among it) and the seeds the project makes. Seconds
# per target: FUZZ_SECONDS for the decoder (default 60), FUZZ_BOOT_FLASH_SECONDS (45),
# FUZZ_BOOT_PLATFORM_SECONDS (25), FUZZ_SPI_MODELS_SECONDS (20). FUZZ_BUILD_DIR sets the build
# folder (default the fuzz preset's). A crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
declare -A seconds=(
  [decompress]="${FUZZ_SECONDS:-60}"
  [boot_flash]="${FUZZ_BOOT_FLASH_SECONDS:-45}"
  [boot_platform]="${FUZZ_BOOT_PLATFORM_SECONDS:-25}"
  [spi_models]="${FUZZ_SPI_MODELS_SECONDS:-20}"
)
# A boot on a part with large sectors takes a second or two under the sanitizers.
declare -A options=(
  [decompress]="-timeout=10"
  [boot_flash]="-timeout=60 -max_len=600"
  [boot_platform]="-timeout=60"
  [spi_models]="-timeout=30"
)
targets=(decompress boot_flash boot_platform spi_models)

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target make_decompress_seeds make_boot_seeds \
  $(printf 'fuzz_%s ' "${targets[@]}")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  cp "$root"/fuzz/corpus/"$target"/* "$work/$target/" 2>/dev/null || true
done
"$build/fuzz/make_decompress_seeds" "$work/decompress"
for target in boot_flash boot_platform spi_models; do
  "$build/fuzz/make_boot_seeds" "$target" "$work/$target"
done

status=0
for target in "${targets[@]}"; do
  echo "fuzz_$target: ${seconds[$target]}s"
  # shellcheck disable=SC2086
  if ! "$build/fuzz/fuzz_$target" -max_total_time="${seconds[$target]}" ${options[$target]} -rss_limit_mb=4096 \
      -artifact_prefix="$work/$target-" -print_final_stats=1 "$work/$target" 2>"$work/$target.log"; then
    tail -n 60 "$work/$target.log"
    status=1
  else
    tail -n 12 "$work/$target.log"
  fi
done
exit "$status"
