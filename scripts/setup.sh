#!/usr/bin/env bash
# Installs the Debian packages Kestrova needs to build, test, package and run, on Debian 12.
# Only packages that are missing are installed, so a second run is quick and needs no root. As
# root it runs apt-get itself; as anyone else it asks sudo, and only when something is missing.
set -euo pipefail
source "$(dirname "$0")/root.sh"

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libgif-dev libtiff-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libcpp-httplib-dev
  fonts-nanum-coding fonts-noto-cjk fonts-dejavu-core
  imagemagick python3-pil libjpeg-turbo-progs
  valgrind
  help2man desktop-file-utils bash-completion dpkg-dev jq python3-yaml
)
extra=("$@")  # callers may add packages (the evaluation tools add their peers)

missing=()
for p in "${packages[@]}" "${extra[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}" >&2
as_root apt-get update -qq >/dev/null
as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
