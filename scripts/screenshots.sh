#!/usr/bin/env bash
# screenshots.sh [--update] [BUILD_DIR]: renders the control window, the manual normalization
# dialog, the property page, register --explain's picture and a batch's review page on the
# public-domain sample portrait, offscreen (no display needed), into BUILD_DIR/screenshots/
# (BUILD_DIR defaults to build). With --update they replace the committed pictures in
# docs/screenshots/. Builds kestrova-gui (and kestrova) in BUILD_DIR when missing.
#
# The photo is opened from /tmp/kestrova-photos/, so that the property page's InputImageURL shows
# that neutral path and no folder of this machine appears in a picture.
set -euo pipefail
cd "$(dirname "$0")/.."
update=no
if [ "${1:-}" = --update ]; then
  update=yes
  shift
fi
dir=${1:-build}
bash scripts/sample.sh >&2
if [ ! -x "$dir/bin/kestrova-gui" ] || [ ! -x "$dir/bin/kestrova" ]; then
  bash scripts/build.sh --target kestrova-gui --target kestrova "$dir" >&2
fi
out=$dir/screenshots
[ "$update" = yes ] && out=docs/screenshots
mkdir -p "$out"

photos=/tmp/kestrova-photos
# One run at a time holds the folder (several checkouts may render at once). The lock is the
# user's own, so that a lock left by another user does not stop this one.
exec 9>>"$photos.$(id -u).lock"
flock -w 300 9 || { echo "screenshots: $photos is busy" >&2; exit 1; }
if [ -L "$photos" ] || { [ -e "$photos" ] && [ ! -O "$photos" ]; }; then
  echo "screenshots: $photos is not ours; remove it and try again" >&2
  exit 1
fi
rm -rf "$photos"
mkdir -m 700 "$photos"
trap 'rm -rf "$photos"' EXIT
cp samples/astronaut.png "$photos/astronaut.png"

# The pupils of the sample portrait (samples/astronaut.png, 512 x 512), in photo pixels.
eyes=203,101,247,103
QT_QPA_PLATFORM=offscreen "$dir/bin/kestrova-gui" --screenshots "$out" --eyes "$eyes" \
  --set SilentMode=1 "$photos/astronaut.png" 2>/dev/null
# What register --explain draws of the sample: the regions each check measured.
"$dir/bin/kestrova" register --explain "$out/explain.png" "$photos/astronaut.png" >/dev/null || [ $? -eq 1 ]
# The review page of a batch (batch --html), in headless Chromium where it is installed.
if command -v chromium >/dev/null; then
  [ -x "$dir/bin/kestrova" ] || bash scripts/build.sh --target kestrova "$dir" >&2
  bash tests/review/review_test.sh "$dir/bin" . "$out/batch-review.png" 2>/dev/null
else
  echo "screenshots: no chromium: batch-review.png not rendered" >&2
fi
ls "$out"/*.png
