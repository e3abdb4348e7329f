#!/usr/bin/env bash
# Puts the public-domain NASA portrait from Debian's python3-skimage package at
# samples/astronaut.png, without installing the package (only that one file is unpacked).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/root.sh
out=samples/astronaut.png
[ -s "$out" ] && exit 0
mkdir -p samples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download python3-skimage >/dev/null 2>&1) || {
  as_root apt-get update -qq >&2 || true
  (cd "$tmp" && apt-get download python3-skimage >/dev/null)
}
deb=$(ls "$tmp"/python3-skimage_*.deb | head -1)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp" --wildcards '*/skimage/data/astronaut.png'
find "$tmp" -name astronaut.png -exec cp {} "$out" \;
[ -s "$out" ] || { echo "sample: astronaut.png not found in $deb" >&2; exit 1; }
echo "sample: $out" >&2
