#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS: runs every libFuzzer target of BUILD_DIR for SECONDS each, starting
# from its committed corpus (new inputs go to a scratch folder, never into the repository).
# The image decoders are held to a small allocation and memory limit: under the fuzzers' pixel
# limit no honest decode needs more, so a bigger allocation for a small input is a finding. The
# server is held to the same: its fuzzed limits are a few kilobytes, so a request that makes it
# allocate hundreds of megabytes is a finding too.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
seconds=$2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
shopt -s nullglob
status=0
for bin in "$dir"/bin/*_fuzz; do
  name=$(basename "$bin")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  limits=(-rss_limit_mb=2048)
  case $name in
    bmp_fuzz | gif_fuzz | ico_fuzz | jpeg_fuzz | pcx_fuzz | png_fuzz | tga_fuzz | tiff_fuzz | \
      wbmp_fuzz | wmf_fuzz | image_dispatch_fuzz | exif_fuzz | server_fuzz)
      limits=(-malloc_limit_mb=256 -rss_limit_mb=1024) ;;
  esac
  if "$bin" -max_total_time="$seconds" "${limits[@]}" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $name: ok, $execs execs in ${seconds}s" >&2
  else
    echo "fuzz $name: FAILED" >&2
    tail -50 "$work/log" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
