#!/usr/bin/env bash
# Decodes and encodes the same 640 x 480 and 4000 x 3000 photos with the kit (jpeg_bench) and
# with libjpeg-turbo's own djpeg and cjpeg, in one run, and prints both.
#
# usage: bench/jpeg_vs_djpeg.sh [BUILD_DIR] [REPETITIONS]
#   BUILD_DIR defaults to build (it must hold bin/jpeg_bench); REPETITIONS to 10.
# djpeg/cjpeg times are per process and include start-up and file I/O (output to /dev/null);
# the start-up of one process on a 1 x 1 file is printed so that it can be taken off.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-10}
bench="$build/bin/jpeg_bench"
[ -x "$bench" ] || { echo "jpeg_vs_djpeg: $bench is not built" >&2; exit 2; }
for tool in djpeg cjpeg; do
  command -v "$tool" >/dev/null || { echo "jpeg_vs_djpeg: $tool missing (libjpeg-turbo-progs)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --write "$tmp"
printf 'P6\n1 1\n255\n\x80\x80\x80' > "$tmp/tiny.ppm"
cjpeg -quality 90 -outfile "$tmp/tiny.jpg" "$tmp/tiny.ppm"

# Mean wall time in milliseconds of REPS runs of a command.
mean_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < reps; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$reps" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
}

echo "== kit (jpeg_bench, in process)"
"$bench" --benchmark_filter='BM_JpegDecode|BM_JpegEncode/(640/480|4000/3000)/90' \
  --benchmark_counters_tabular=true 2>/dev/null

echo
echo "== libjpeg-turbo tools (per process, $reps runs each)"
printf '%-28s %10s\n' "case" "ms"
printf '%-28s %10s\n' "djpeg start-up (1 x 1)" "$(mean_ms djpeg -outfile /dev/null "$tmp/tiny.jpg")"
printf '%-28s %10s\n' "cjpeg start-up (1 x 1)" "$(mean_ms cjpeg -quality 90 -outfile /dev/null "$tmp/tiny.ppm")"
for size in 640x480 4000x3000; do
  printf '%-28s %10s\n' "djpeg decode $size" "$(mean_ms djpeg -outfile /dev/null "$tmp/photo_$size.jpg")"
  printf '%-28s %10s\n' "cjpeg encode $size q90" \
    "$(mean_ms cjpeg -quality 90 -outfile /dev/null "$tmp/photo_$size.ppm")"
done
