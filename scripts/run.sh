#!/usr/bin/env bash
# The main job: installs what is needed, builds the command line, and registers the sample
# portrait. stdout holds only the registration JSON (so `bash scripts/run.sh | jq .` works);
# everything else goes to stderr. The facial JPEG goes to samples/astronaut.face.jpg (written
# also when the photo is not accepted, so that it can be looked at).
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
bash scripts/setup.sh
# Only what this job runs; scripts/test.sh builds the rest in the same tree.
bash scripts/build.sh --target kestrova build -DCMAKE_BUILD_TYPE=Release
bash scripts/sample.sh
status=0
build/bin/kestrova register samples/astronaut.png -o samples/astronaut.face.jpg --keep-rejected \
  >&3 || status=$?
case $status in
  0) echo "run: the sample portrait was accepted; facial JPEG in samples/astronaut.face.jpg" ;;
  1) echo "run: the sample portrait was registered but not accepted (see failed_checks);" \
       "facial JPEG in samples/astronaut.face.jpg" ;;
  *) echo "run: kestrova register failed (exit status $status)"
     exit "$status" ;;
esac
