#!/usr/bin/env bash
# bench/compare.sh [PHOTOS]: measures, in one run and on the same photos, the time per photo of
# `kestrova register` end to end, of decoding alone (the floor), and of two peers (OpenCV's Haar
# face and eye cascades, dlib's HOG detector with its 68-point shape predictor, one thread each);
# the start of the program and one registration against djpeg on the same photo (hyperfine); the
# batch throughput for -j 1, 2, 4, 8 and all cores; and the peak memory per photo size. Prints one
# report and writes it into docs/benchmarks.md, between the file's two compare.sh marker lines
# (what is around them is kept).
#
# The photos are the val portraits of ../shared/data (helen/) brought to 640 x 480 when that folder
# is there, and the public-domain sample portrait; PHOTOS (default 100) caps how many are used.
# Derived photos live in a temporary folder only.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-100}

bash scripts/setup.sh libopencv-dev opencv-data libdlib-dev libdlib-data hyperfine libjpeg-turbo-progs
bash scripts/sample.sh
build=${KESTROVA_BUILD:-build}
bash scripts/build.sh "$build" >&2
bin=$build/bin
[ -x "$bin/kestrova_peer_timing" ] || {
  echo "compare: kestrova_peer_timing was not built (OpenCV or dlib missing)" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/vga"
convert=/usr/bin/convert
data=../shared/data
n=0
if [ -f "$data/portraits.csv" ]; then
  while IFS=, read -r path split _; do
    [ "$split" = val ] || continue
    case "$path" in portraits/helen/*) ;; *) continue ;; esac
    out="$tmp/vga/$(basename "${path%.*}").jpg"
    [ -e "$out" ] && continue
    "$convert" "$data/$path" -resize '640x480^' -gravity center -extent 640x480 \
      -quality 92 "$out"
    n=$((n + 1))
    [ "$n" -ge "$limit" ] && break
  done < <(tail -n +2 "$data/portraits.csv")
  source_note="$n val portraits of helen/ (../shared/data) and the sample portrait, each at 640 x 480"
else
  source_note="the sample portrait at 640 x 480 (../shared/data is absent)"
fi
"$convert" samples/astronaut.png -resize '640x480^' -gravity center -extent 640x480 -quality 92 \
  "$tmp/vga/astronaut.jpg"
photos=("$tmp"/vga/*.jpg)

now_ns() { date +%s%N; }

# 1. In-process time per photo, all four systems on the same photos.
table_a=$("$bin/kestrova_peer_timing" --repeat 3 "${photos[@]}")

# 2. `kestrova register` as a user runs it: one process per photo, start-up included.
e2e=()
for p in "${photos[@]}"; do
  t0=$(now_ns)
  "$bin/kestrova" register "$p" -o "$tmp/face.jpg" >/dev/null 2>&1 || true
  e2e+=($(( ($(now_ns) - t0) / 1000 )))
done
e2e_median_us=$(printf '%s\n' "${e2e[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')

# 3. Start-up and one photo against the decoder, one process at a time, in one run: medians.
"$convert" samples/astronaut.png -resize '800x800!' -quality 92 "$tmp/portrait-800.jpg"
hyperfine -N -i -w 5 -r 40 --export-json "$tmp/start.json" \
  "djpeg -outfile /dev/null $tmp/portrait-800.jpg" "$bin/kestrova --version" \
  "$bin/kestrova register $tmp/portrait-800.jpg" >/dev/null 2>&1
start_rows=$(python3 - "$tmp/start.json" "$tmp/" "$bin/" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
djpeg = results[0]["median"]
for r in results:
    command = r["command"].replace(sys.argv[2], "").replace(sys.argv[3], "")
    print("| `%s` | %.2f | %.2f x |" % (command, r["median"] * 1000, r["median"] / djpeg))
PY
)

# 4. Batch throughput.
cores=$(nproc)
batch_rows=""
for j in 1 2 4 8 "$cores"; do
  rm -rf "$tmp/out"
  t0=$(now_ns)
  "$bin/kestrova" batch "$tmp/vga" -o "$tmp/out" -j "$j" >/dev/null 2>&1 || true
  ms=$(( ($(now_ns) - t0) / 1000000 ))
  rate=$(awk -v n="${#photos[@]}" -v ms="$ms" 'BEGIN {printf "%.1f", (ms > 0) ? (n * 1000 / ms) : 0}')
  batch_rows+="| $j | ${#photos[@]} | $ms | $rate |"$'\n'
done

# 5. Peak memory of one registration by photo size.
mem_rows=""
for size in 640x480 1600x1200 4000x3000; do
  "$convert" samples/astronaut.png -resize "${size}!" -quality 92 "$tmp/mem-$size.jpg"
  kb=$( (/usr/bin/time -f %M "$bin/kestrova" register "$tmp/mem-$size.jpg" 2>&1 >/dev/null || true) | tail -1)
  t0=$(now_ns)
  "$bin/kestrova" register "$tmp/mem-$size.jpg" >/dev/null 2>&1 || true
  ms=$(( ($(now_ns) - t0) / 1000000 ))
  mem_rows+="| $size | $ms | $((kb / 1024)) |"$'\n'
done

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
report=$(cat <<EOF
# Benchmarks

Measured by \`bench/compare.sh\` on $(date -u +%Y-%m-%d), $cpu, $cores cores.
Photos: $source_note.

## Time per photo, in one process, on the same photos

Each system on one thread; median of 3 runs per photo. \`decode\` is decoding alone with the kit;
\`kestrova\` is ImageLoadURL, MakeFacialImage and Determination; \`opencv\` is the Haar face cascade
and the eye cascade in the largest face; \`dlib\` is the HOG detector and the 68-point shape
predictor on the largest face.

$table_a

## \`kestrova register\` end to end

One process per photo (start-up, loading, normalization, assessment, saving the facial JPEG):
median $((e2e_median_us / 1000)).$(printf '%03d' $((e2e_median_us % 1000)) | cut -c1-1) ms per photo over ${#photos[@]} photos.

## Start-up and one photo against the decoder

hyperfine, 40 runs each after 5 warm-ups, one process at a time; the 800 x 800 photo is the sample
portrait scaled.

| command | median ms | vs djpeg |
|---|---|---|
$start_rows

## Batch throughput (\`kestrova batch -j N\`)

| -j | photos | wall ms | photos/s |
|---|---|---|---|
$batch_rows
## Peak memory of one \`kestrova register\` by photo size

| photo | wall ms | peak RSS MiB |
|---|---|---|
$mem_rows
EOF
)
mkdir -p docs
begin='<!-- compare.sh: begin -->'
end='<!-- compare.sh: end -->'
doc=docs/benchmarks.md
if [ -f "$doc" ] && grep -qx "$begin" "$doc" && grep -qx "$end" "$doc"; then
  { sed "/^$begin\$/q" "$doc"; printf '%s\n' "$report"; sed -n "/^$end\$/,\$p" "$doc"; } > "$doc.new"
else
  { printf '%s\n' "$begin" "$report" "$end"; } > "$doc.new"
fi
mv "$doc.new" "$doc"
printf '%s\n' "$report"
