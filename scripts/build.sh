#!/usr/bin/env bash
# build.sh DIR [CMAKE OPTIONS...]: configures and builds one build tree with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
