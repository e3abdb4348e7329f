#!/usr/bin/env bash
# screenshots_test.sh BUILD_DIR SOURCE_DIR: scripts/screenshots.sh renders every picture into
# the build tree and leaves the committed ones (and every other tracked file) as they were.
# Exit 77 (skipped) without the sample portrait or outside a git checkout.
set -uo pipefail
build=$1
src=$2
[ -s "$src/samples/astronaut.png" ] || { echo "screenshots test: no sample, skipped" >&2; exit 77; }
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || { echo "screenshots test: not a git checkout, skipped" >&2; exit 77; }

before=$(git -C "$src" status --porcelain --untracked-files=no)
rm -rf "$build/screenshots"
bash "$src/scripts/screenshots.sh" "$build" >/dev/null || { echo "screenshots test: the script failed" >&2; exit 1; }
after=$(git -C "$src" status --porcelain --untracked-files=no)
failed=0
if [ "$before" != "$after" ]; then
  echo "screenshots test: tracked files changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2
  failed=1
fi
for f in "$src"/docs/screenshots/*.png; do
  # The review page needs Chromium, which the script renders with only where it is installed.
  [ "$(basename "$f")" = batch-review.png ] && ! command -v chromium >/dev/null && continue
  [ -s "$build/screenshots/$(basename "$f")" ] || { echo "screenshots test: no $(basename "$f")" >&2; failed=1; }
done
exit $failed
