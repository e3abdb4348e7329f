#!/usr/bin/env bash
# bench/photo_cost.sh NAME=BINDIR...: the cost of one photo for several builds side by side, in one
# run and on the same photos, so that a change is measured against the program it replaces
# (for example before=../old/build/bin main=../main-copy/build/bin after=build/bin):
#   1. hyperfine, one process at a time: djpeg, `kestrova --version` and `kestrova register` on
#      an 800 x 800 portrait (the sample scaled), with user and system time;
#   2. page faults of that register, shared libraries loaded at start, and the peak RSS of a
#      register of a 640 x 480 photo (median of 5);
#   3. in process: kestrova_peer_timing --repeat 3 on the 640 x 480 photos (the kestrova rows);
#   4. batch throughput, photos per second at -j 1, 2, 4, 8 and every core (median of 3 runs), on
#      `vga` (100 val portraits of helen/ at 640 x 480 and the sample) and `ids` (100 val photos of
#      idphotos/ as they are).
# Prints Markdown tables. Every build must hold kestrova; kestrova_peer_timing is used when there.
# Needs ../shared/data for the vga and ids sets (the sample alone otherwise). RUNS (default 40)
# sets hyperfine's runs, BATCH_RUNS (default 3) batch's; PARTS (default "1 2 3 4") picks the
# parts run. The machine's load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || {
  echo "usage: bench/photo_cost.sh NAME=BINDIR..." >&2
  exit 2
}
names=()
bins=()
for a in "$@"; do
  names+=("${a%%=*}")
  bins+=("$(cd "${a#*=}" && pwd)")
done
runs=${RUNS:-40}
bash scripts/setup.sh hyperfine libjpeg-turbo-progs imagemagick >&2
bash scripts/sample.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
data=../shared/data
mkdir -p "$tmp/vga" "$tmp/ids"
if [ -f "$data/portraits.csv" ]; then
  n=0
  while IFS=, read -r path split _; do
    [ "$split" = val ] || continue
    case "$path" in portraits/helen/*) ;; *) continue ;; esac
    out="$tmp/vga/$(basename "${path%.*}").jpg"
    [ -e "$out" ] && continue
    "$convert" "$data/$path" -resize '640x480^' -gravity center -extent 640x480 -quality 92 "$out"
    n=$((n + 1))
    [ "$n" -ge 100 ] && break
  done < <(tail -n +2 "$data/portraits.csv")
  n=0
  while IFS=, read -r path split _; do
    [ "$split" = val ] || continue
    cp "$data/$path" "$tmp/ids/$n-$(basename "$path")"
    n=$((n + 1))
    [ "$n" -ge 100 ] && break
  done < <(tail -n +2 "$data/idphotos.csv")
fi
"$convert" samples/astronaut.png -resize '640x480^' -gravity center -extent 640x480 -quality 92 \
  "$tmp/vga/astronaut.jpg"
"$convert" samples/astronaut.png -resize '800x800!' -quality 92 "$tmp/portrait-800.jpg"
"$convert" samples/astronaut.png -resize '640x480!' -quality 92 "$tmp/portrait-640.jpg"
sets=(vga)
[ -n "$(ls "$tmp/ids")" ] && sets+=(ids)

parts=" ${PARTS:-1 2 3 4} "
want() { [[ $parts == *" $1 "* ]]; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

if want 1; then
# 1. Start-up and one registration, every build in the same hyperfine run.
cmds=("djpeg -outfile /dev/null $tmp/portrait-800.jpg")
for b in "${bins[@]}"; do cmds+=("$b/kestrova --version"); done
for b in "${bins[@]}"; do cmds+=("$b/kestrova register $tmp/portrait-800.jpg -o $tmp/face.jpg"); done
hyperfine -N -i -w 5 -r "$runs" --export-json "$tmp/start.json" "${cmds[@]}" >/dev/null 2>&1
python3 - "$tmp/start.json" "${names[@]}" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
names = sys.argv[2:]
djpeg = results[0]["median"]
print("| command | " + " | ".join(names) + " |")
print("|---|" + "---|" * len(names))
print("| `djpeg -outfile /dev/null` 800 x 800 | " + " | ".join(["%.2f ms" % (djpeg * 1000)] * len(names)) + " |")
k = len(names)
print("| `kestrova --version` | " + " | ".join("%.2f ms" % (r["median"] * 1000) for r in results[1:1 + k]) + " |")
print("| `kestrova register` 800 x 800 | " + " | ".join("%.2f ms (%.1f x djpeg)" % (r["median"] * 1000, r["median"] / djpeg) for r in results[1 + k:]) + " |")
print("| user / system time of that `register` (mean) | " + " | ".join("%.1f / %.1f ms" % (r["user"] * 1000, r["system"] * 1000) for r in results[1 + k:]) + " |")
PY

fi

if want 2; then
# 2. Page faults, libraries, peak RSS.
row_faults="| minor page faults, \`register\` 800 x 800 |"
row_libs="| shared libraries loaded by \`kestrova --version\` |"
row_rss="| peak RSS, \`register\` 640 x 480 (median of 5) |"
for b in "${bins[@]}"; do
  f=$( (/usr/bin/time -f %R "$b/kestrova" register "$tmp/portrait-800.jpg" -o "$tmp/face.jpg" 2>&1 >/dev/null || true) | tail -1)
  libs=$(LD_DEBUG=files "$b/kestrova" --version 2>&1 >/dev/null | grep -c 'generating link map' || true)
  rss=$(for k in 1 2 3 4 5; do
    (/usr/bin/time -f %M "$b/kestrova" register "$tmp/portrait-640.jpg" -o "$tmp/face.jpg" 2>&1 >/dev/null || true) | tail -1
  done | sort -n | sed -n 3p)
  row_faults+=" $f |"
  row_libs+=" $libs |"
  row_rss+=" $(awk -v k="$rss" 'BEGIN {printf "%.1f MiB", k / 1024}') |"
done
printf '%s\n%s\n%s\n\n' "$row_faults" "$row_libs" "$row_rss"

fi

if want 3; then
# 3. In process.
for i in "${!bins[@]}"; do
  b=${bins[$i]}
  [ -x "$b/kestrova_peer_timing" ] || continue
  echo "in process, ${names[$i]}:"
  "$b/kestrova_peer_timing" --repeat 3 "$tmp"/vga/*.jpg | grep -E '^\| (system|---|kestrova|precise|decode)'
  echo
done

fi

if want 4; then
# 4. Batch throughput, medians of BATCH_RUNS (default 3) runs.
cores=$(nproc)
header="| -j |"
sep="|---|"
for s in "${sets[@]}"; do
  for n in "${names[@]}"; do
    header+=" $s $n |"
    sep+="---|"
  done
done
echo "$header"
echo "$sep"
# The builds take turns within every repetition, so that a change in the machine's other load
# falls on all of them alike.
reps=${BATCH_RUNS:-3}
for j in 1 2 4 8 "$cores"; do
  row="| $j |"
  for s in "${sets[@]}"; do
    count=$(ls "$tmp/$s" | wc -l)
    : >"$tmp/times"
    for r in $(seq "$reps"); do
      for i in "${!bins[@]}"; do
        rm -rf "$tmp/out"
        t0=$(date +%s%N)
        "${bins[$i]}/kestrova" batch "$tmp/$s" -o "$tmp/out" -j "$j" >/dev/null 2>&1 || true
        echo "$i $((($(date +%s%N) - t0) / 1000000))" >>"$tmp/times"
      done
    done
    for i in "${!bins[@]}"; do
      ms=$(awk -v i="$i" '$1 == i {print $2}' "$tmp/times" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
      row+=" $(awk -v n="$count" -v ms="$ms" 'BEGIN {printf "%.1f", (ms > 0) ? n * 1000 / ms : 0}') |"
    done
  done
  echo "$row"
done
fi

echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
