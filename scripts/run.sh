#!/usr/bin/env bash
# The main job: installs what is needed, builds, and registers the sample portrait. The facial
# JPEG goes to samples/astronaut.face.jpg (written also when the photo is not accepted, so that it
# can be looked at); the registration is printed as JSON.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
bash scripts/sample.sh
status=0
build/bin/kestrova register samples/astronaut.png -o samples/astronaut.face.jpg --keep-rejected ||
  status=$?
case $status in
  0) echo "run: the sample portrait was accepted; facial JPEG in samples/astronaut.face.jpg" >&2 ;;
  1) echo "run: the sample portrait was registered but not accepted (see failed_checks);" \
       "facial JPEG in samples/astronaut.face.jpg" >&2 ;;
  *) echo "run: kestrova register failed (exit status $status)" >&2
     exit "$status" ;;
esac
