#!/usr/bin/env bash
# tests/results/record.sh [REF]: writes tests/fixtures/results/*.txt anew (sample.txt, command.txt
# and, with ../shared/data present, facedata.txt); review their difference before committing.
#
#   tests/results/record.sh          records what this tree's own build gives (build/, or
#                                    $KESTROVA_BUILD): after a change meant to alter results, such
#                                    as a new pupil model or classifier.
#   tests/results/record.sh main     records what REF's program gives: REF is checked out detached
#                                    in a folder of its own, this folder's test is put into it,
#                                    kestrova and the test are built there (Release) and run, and
#                                    the files are copied back here. This tree's test then proves
#                                    that its results equal REF's (a speed-up, a new layout of the
#                                    libraries).
#
# KESTROVA_RECORD_TREE=DIR keeps REF's copy and its build in DIR between runs (created when
# missing, and it must hold REF when present); without it a temporary folder is used and removed.
# JOBS limits the parallel build jobs as for scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$PWD
fixtures=tests/fixtures/results
data=$(cd .. && pwd)/shared/data

record() {  # record TREE BUILD
  local tree=$1 build=$2
  [ -s "$tree/samples/astronaut.png" ] || bash "$tree/scripts/sample.sh"
  JOBS=${JOBS:-6} bash "$tree/scripts/build.sh" --target kestrova --target kestrova_results_tests \
    "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_SHARED_DATA_DIR="$data" >&2
  [ -f "$data/README.md" ] || echo "record: $data is absent: facedata.txt is not recorded" >&2
  KESTROVA_RECORD_RESULTS=1 "$build/bin/kestrova_results_tests" >&2
}

if [ $# -eq 0 ]; then
  build=${KESTROVA_BUILD:-build}
  record "$here" "$here/$build"
  git status --short -- "$fixtures"
  exit 0
fi

ref=$1
commit=$(git rev-parse --verify "$ref^{commit}")
tree=${KESTROVA_RECORD_TREE:-}
if [ -z "$tree" ]; then
  tree=$(mktemp -d)/tree
  trap 'git -C "$here" worktree remove --force "$tree" >/dev/null 2>&1 || true; rm -rf "$(dirname "$tree")"' EXIT
fi
if [ ! -e "$tree" ]; then
  git worktree add --detach "$tree" "$commit" >&2
fi
[ "$(git -C "$tree" rev-parse HEAD)" = "$commit" ] || {
  echo "record: $tree does not hold $ref ($commit)" >&2
  exit 1
}
mkdir -p "$tree/samples"
[ -s samples/astronaut.png ] && cp samples/astronaut.png "$tree/samples/"
rm -rf "$tree/tests/results"
cp -r tests/results "$tree/tests/results"
rm -f "$tree/$fixtures"/*.txt
record "$tree" "$tree/build"
mkdir -p "$fixtures"
cp "$tree/$fixtures"/*.txt "$fixtures/"
echo "record: results of $ref ($commit) in $fixtures" >&2
git status --short -- "$fixtures"
