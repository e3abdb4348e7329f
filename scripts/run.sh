#!/usr/bin/env bash
# The main job: installs what is needed, builds, and registers the sample portrait.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
bash scripts/sample.sh
build/bin/kestrova register samples/astronaut.png -o samples/astronaut.face.jpg
