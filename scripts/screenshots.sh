#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: renders the control window and the manual normalization dialog on
# the public-domain sample portrait into docs/screenshots/*.png, offscreen (no display needed).
# Builds kestrova-gui in BUILD_DIR (default build) when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/sample.sh
if [ ! -x "$dir/bin/kestrova-gui" ]; then
  cmake -S . -B "$dir" -G Ninja >/dev/null
  cmake --build "$dir" -j 4 --target kestrova-gui
fi
mkdir -p docs/screenshots
# The pupils of the sample portrait (samples/astronaut.png, 512 x 512), in photo pixels.
eyes=203,101,247,103
QT_QPA_PLATFORM=offscreen "$dir/bin/kestrova-gui" --screenshots docs/screenshots --eyes "$eyes" \
  --set SilentMode=1 samples/astronaut.png 2>/dev/null
ls docs/screenshots/*.png
