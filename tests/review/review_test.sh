#!/usr/bin/env bash
# review_test.sh BINDIR SOURCEDIR [SCREENSHOT.png]: batch --html writes one self-contained page
# that Debian's Chromium, headless, shows with a row per photo (thumbnail and facial image as
# data: URIs), and whose filters (set from the address) hide the other rows. With SCREENSHOT, the
# page is also saved as that picture (docs/screenshots/batch-review.png is made so). Exit 77
# (skip) where Chromium cannot be installed.
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
shot=${3:-}
if ! command -v chromium >/dev/null; then
  if [ "$(id -u)" != 0 ] || ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends chromium; } >/dev/null 2>&1; then
    echo "SKIP: chromium is not installed and cannot be" >&2
    exit 77
  fi
fi
sample=$src/samples/astronaut.png
[ -s "$sample" ] || { echo "SKIP: $sample is absent (scripts/sample.sh makes it)" >&2; exit 77; }
work=$(mktemp -d /tmp/kestrova-review.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cd "$work"
mkdir photos
convert "$sample" -resize 320x photos/astronaut.jpg
convert "$sample" -resize 320x -colorspace Gray photos/grey.png
convert "$sample" -resize 320x -blur 0x1.6 photos/blurred.jpg
convert "$sample" -resize 320x -brightness-contrast -60x0 photos/dark.jpg
convert "$sample" -resize 320x -background grey -rotate 12 photos/tilted.jpg
convert -size 320x240 xc:'#8a9bb0' photos/wall.jpg
echo "not a photo" >photos/broken.jpg
status=0
"$bin/kestrova" batch photos -o faces --keep-rejected -q --html review.html >/dev/null ||
  status=$?
[ "$status" = 1 ] || fail "batch exited $status (one photo is broken: 1)"
[ -s review.html ] || fail "no review page"
grep -q 'src="http\|src="file\|<link ' review.html && fail "the page refers to other files"

dom() {
  chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
    --virtual-time-budget=3000 --dump-dom "file://$work/review.html$1" 2>/dev/null
}
all=$(dom "")
rows=$(grep -o '<tr data-verdict=' <<<"$all" | wc -l)
[ "$rows" = 7 ] || fail "$rows rows, want 7"
images=$(grep -o 'src="data:image/jpeg;base64,' <<<"$all" | wc -l)
faces=$(find faces -name '*.jpg' | wc -l)
[ "$faces" -ge 4 ] || fail "only $faces facial JPEGs"
[ "$images" = $((6 + faces)) ] || fail "$images images, want 6 thumbnails and $faces facial images"
[[ $all == *'7 of 7 shown'* ]] || fail "the script did not run: $(grep -o 'id="shown">[^<]*' <<<"$all")"
for flag in blurred grey tilted under-exposed; do
  [[ $all == *">$flag</span>"* ]] || fail "no '$flag' flag"
done
errors=$(dom "#verdict=error")
[[ $errors == *'1 of 7 shown'* ]] || fail "verdict filter: $(grep -o 'id="shown">[^<]*' <<<"$errors")"
shown=$(grep -o '<tr data-verdict="[^"]*" data-checks="[^"]*">' <<<"$errors" | grep -c error)
hidden=$(grep -o '<tr data-verdict="[^"]*" data-checks="[^"]*" hidden="">' <<<"$errors" | wc -l)
[ "$shown" = 1 ] && [ "$hidden" = 6 ] || fail "verdict filter: $shown shown, $hidden hidden"
[[ $errors == *"cannot load the photo"* ]] || fail "the broken photo's error is not shown"
crown=$(grep -o 'data-checks="[^"]*crown[^"]*"' <<<"$all" | wc -l)
checked=$(dom "#check=crown")
[[ $checked == *"$crown of 7 shown"* ]] || fail "check filter: want $crown shown"
if [ -n "$shot" ]; then
  chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
    --hide-scrollbars --window-size=1100,1000 --virtual-time-budget=3000 \
    --screenshot="$shot" "file://$work/review.html" 2>/dev/null
  [ -s "$shot" ] || fail "no screenshot"
fi
echo "review: passed ($rows rows, $images images, $crown failing crown)" >&2
