#!/usr/bin/env bash
# The browser host's tests: builds the WebAssembly module and the page (scripts/web.sh), the
# native programs they are compared with and served by (in the normal build tree), installs
# playwright-core from the committed package-lock.json, and drives Debian's Chromium headless.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh chromium chromium-driver
bash scripts/sample.sh >/dev/null
bash scripts/web.sh
bash scripts/build.sh --target kestrova-server --target kestrova-web-reference build \
  -DCMAKE_BUILD_TYPE=Release
cd tests/web
npm ci --no-audit --no-fund --loglevel=error
exec node --test --test-reporter=tap browser.test.js
