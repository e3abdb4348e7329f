#!/usr/bin/env bash
# slurm_test.sh BINDIR SOURCEDIR: the README's cluster commands on a real one-node Slurm. A job
# array of 4 shards over a few hundred photos, then the merge behind it, must give the report
# and the facial JPEGs of one plain batch, byte for byte. Then one shard fails (its report cannot
# be written): the merge job is cancelled, merge names the missing shard, and running that shard
# again completes the job. Exit 77 (skip) when the Slurm packages cannot be installed.
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/cluster/slurm_cluster.sh"
status=0
cluster_install || status=$?
if [ "$status" != 0 ]; then
  echo "SKIP: no Slurm here ($status)" >&2
  exit 77
fi
sample=$src/samples/astronaut.png
[ -s "$sample" ] || { echo "SKIP: $sample is absent (scripts/sample.sh makes it)" >&2; exit 77; }

work=$(mktemp -d /tmp/kestrova-slurm.XXXXXX)
cleanup() {
  cluster_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  tail -n 5 "$work"/cluster/log/*.log >&2 || true
  exit 1
}
export PATH=$bin:$PATH

# The photos: 240 made from the sample (sizes, turns, crops, and stems that clash across
# extensions: p0.jpg beside p0.png and p0.jpeg), and where the face data is present, 120 of its
# ID photos and portraits too.
job=$work/job
mkdir -p "$job/archive"
/usr/bin/python3 "$src/tests/cluster/make_photos.py" "$sample" "$job/archive" 240
data=$src/../shared/data
if [ -d "$data/idphotos" ] && [ -d "$data/portraits" ]; then
  mkdir -p "$job/archive/data"
  find "$data/idphotos" "$data/portraits" -type f -name '*.jpg' | sort |
    awk 'NR % 7 == 0 && ++n <= 120' | while read -r f; do
      rel=${f#"$data/"}
      mkdir -p "$job/archive/data/$(dirname "$rel")"
      ln -s "$f" "$job/archive/data/$rel"
    done
else
  echo "slurm: ../shared/data is absent: photos made from the sample only" >&2
fi
photos=$(find "$job/archive" \( -type f -o -type l \) | wc -l)
echo "slurm: $photos photos" >&2

# One plain batch: what the cluster must give.
(cd "$job" && kestrova batch archive -o faces -j 4 --keep-rejected -q >/dev/null) ||
  [ $? = 1 ] || fail "the plain batch did not run"
mv "$job/faces" "$work/plain"

cluster_start "$work/cluster" || fail "the cluster did not start"

# The README's cluster commands, as written there (they set $array and $merge).
readme_block=$(sed -n '/^<!-- cluster test: slurm -->$/,/^```$/p' "$src/README.md" |
  sed '1,2d;$d')
[ -n "$readme_block" ] || fail "no cluster block in the README"
submit() {
  (cd "$job" && eval "$readme_block" && echo "$array $merge")
}

# 1. The whole job: every shard, then the merge.
read -r array merge < <(submit) || fail "sbatch failed"
cluster_wait "$array,$merge" 300 || fail "the jobs did not end"
[ "$(cluster_job_state "$array")" = "COMPLETED " ] ||
  fail "array $array: $(cluster_job_state "$array")"
[ "$(cluster_job_state "$merge")" = "COMPLETED " ] ||
  fail "merge $merge: $(cluster_job_state "$merge")"
cmp "$work/plain/report.csv" "$job/faces/report.csv" || fail "the merged report differs"
compare_jpegs() {
  local a b
  a=$(cd "$work/plain" && find . -name '*.jpg' | sort)
  b=$(cd "$job/faces" && find . -name '*.jpg' | sort)
  [ "$a" = "$b" ] || fail "other facial JPEGs: $(diff <(echo "$a") <(echo "$b") | head -5)"
  [ -n "$a" ] || fail "no facial JPEG at all"
  while read -r f; do
    cmp -s "$work/plain/$f" "$job/faces/$f" || fail "$f differs"
  done <<<"$a"
  echo "slurm: $(wc -l <<<"$a") facial JPEGs identical" >&2
}
compare_jpegs

# 2. Shard 2 cannot write its report: it fails, the merge behind it is cancelled, and merge
# names the shard; running that shard again completes the job.
rm -rf "$job/faces"
mkdir -p "$job/faces/report-2-of-4.csv"
read -r array merge < <(submit) || fail "sbatch failed"
cluster_wait "$array,$merge" 300 || fail "the jobs did not end"
state2=$(cluster_job_state "${array}_2")
[ "$state2" = "FAILED " ] || fail "shard 2 is $state2, not FAILED"
for k in 0 1 3; do
  [ "$(cluster_job_state "${array}_$k")" = "COMPLETED " ] || fail "shard $k did not complete"
done
mstate=$(cluster_job_state "$merge")
[ "$mstate" = "CANCELLED " ] || fail "the merge behind a failed shard is $mstate"
rmdir "$job/faces/report-2-of-4.csv"
set +e
msg=$(cd "$job" && kestrova merge -o faces/report.csv faces/report-*-of-4.csv 2>&1)
rc=$?
set -e
[ "$rc" = 2 ] || fail "merge without shard 2 exited $rc"
[[ $msg == *"shard 2/4 of 4 missing"* ]] || fail "merge said: $msg"
[ ! -e "$job/faces/report.csv" ] || fail "a refused merge wrote its report"
(cd "$job" && kestrova batch archive -o faces -j 4 --keep-rejected -q --shard 2/4 >/dev/null) ||
  [ $? = 1 ] || fail "shard 2 did not run again"
(cd "$job" && kestrova merge -o faces/report.csv faces/report-*-of-4.csv) ||
  [ $? = 1 ] || fail "merge after shard 2 ran again"
cmp "$work/plain/report.csv" "$job/faces/report.csv" || fail "the merged report differs"
compare_jpegs
echo "slurm: passed" >&2
