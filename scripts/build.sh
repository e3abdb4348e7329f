#!/usr/bin/env bash
# build.sh [--target NAME]... DIR [CMAKE OPTIONS...]: configures and builds one build tree with
# Ninja, warnings as errors; only the named targets when --target is given, else everything.
# JOBS overrides the number of parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ "${1:-}" = --target ]; do
  targets+=(--target "$2")
  shift 2
done
dir=$1
shift
cmake -S . -B "$dir" -G Ninja -DKESTROVA_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
