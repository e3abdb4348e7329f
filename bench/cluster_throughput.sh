#!/usr/bin/env bash
# cluster_throughput.sh BINDIR [PHOTOS]: photos per second of kestrova batch as a Slurm job array
# of 1, 2, 4, 8 and 15 tasks (one core and -j 1 each) on a one-node Slurm of its own, from the
# submission until the merge has written the report, over PHOTOS photos (default 900) made from
# the sample. Prints a Markdown table for docs/benchmarks.md. Runs as root (installs Slurm).
set -euo pipefail
bin=$(cd "$1" && pwd)
photos=${2:-900}
src=$(cd "$(dirname "$0")/.." && pwd)
source "$src/tests/cluster/slurm_cluster.sh"
cluster_install
work=$(mktemp -d /tmp/kestrova-throughput.XXXXXX)
trap 'cluster_stop; rm -rf "$work"' EXIT
export PATH=$bin:$PATH
/usr/bin/python3 "$src/tests/cluster/make_photos.py" "$src/samples/astronaut.png" \
  "$work/archive" "$photos"
cluster_start "$work/cluster"
echo "| array tasks | photos | wall s (submit to merged) | photos/s |"
echo "|---|---|---|---|"
for n in 1 2 4 8 15; do
  rm -rf "$work/faces"
  start=$(date +%s.%N)
  array=$(cd "$work" && sbatch --parsable --array=0-$((n - 1)) --cpus-per-task=1 \
    --output=/dev/null --wrap "kestrova batch archive -o faces -j 1 --keep-rejected -q \
      --shard \"\$SLURM_ARRAY_TASK_ID/$n\"")
  merge=$(cd "$work" && sbatch --parsable --dependency=afterok:"$array" --output=/dev/null \
    --wrap "kestrova merge -o faces/report.csv faces/report-*-of-$n.csv")
  cluster_wait "$array,$merge" 3600
  end=$(date +%s.%N)
  [ -s "$work/faces/report.csv" ] || { echo "no merged report for $n tasks" >&2; exit 1; }
  awk -v n="$n" -v p="$photos" -v s="$start" -v e="$end" \
    'BEGIN { printf "| %d | %d | %.1f | %.1f |\n", n, p, e - s, p / (e - s) }'
done
