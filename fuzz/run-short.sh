#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a short while from its
# seed corpus. FUZZ_SECONDS sets the time per target (default 60); FUZZ_BUILD_DIR the build
# folder (default the fuzz preset's). A crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target make_decompress_seeds fuzz_decompress

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Seeds from the stream builder, beside the checked-in ones.
mkdir -p "$work/decompress"
cp "$root"/fuzz/corpus/decompress/* "$work/decompress/" 2>/dev/null || true
"$build/fuzz/make_decompress_seeds" "$work/decompress"

status=0
for target in decompress; do
  echo "fuzz_$target: ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 "$work/$target" 2>"$work/$target.log"; then
    tail -n 60 "$work/$target.log"
    status=1
  else
    tail -n 12 "$work/$target.log"
  fi
done
exit "$status"
