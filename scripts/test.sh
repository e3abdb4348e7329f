#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal (Release) build with
# everything the main job leaves out (tests, benchmarks, the GUI, the server, the module, manual
# pages), the browser host (WebAssembly in Chromium, tests/web), the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer) of the whole suite, and each fuzz target for a
# bounded time (FUZZ_SECONDS each, 20 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/sample.sh  # the portrait that the register tests run on
jobs=${JOBS:-$(nproc)}

echo "== normal build" >&2
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== browser host" >&2
bash tests/web/run.sh

echo "== sanitizer build" >&2
bash scripts/build.sh build-asan -DKESTROVA_SANITIZE=ON -DKESTROVA_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz targets" >&2
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF \
  -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF
bash scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-20}"
