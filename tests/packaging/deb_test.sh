#!/usr/bin/env bash
# deb_test.sh BUILD_DIR: `cpack -G DEB` makes a package that holds the installed tree under /usr
# and depends on the Debian packages of the libraries the programs use.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "deb test: $*" >&2
  failed=1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "deb test: cpack failed" >&2; exit 1; }
deb=$(ls "$work"/kestrova_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "deb test: no kestrova_*.deb in $work" >&2; ls "$work" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
names=" $(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | tr '\n' ' ')"
for p in libc6 libstdc++6 libjpeg62-turbo libpng16-16 libgif7 libtiff6 libcurl4 \
         libqt6widgets6 libqt6gui6 libqt6core6 libcpp-httplib; do
  # libcpp-httplib carries its version in its name (libcpp-httplib0.11).
  [[ $names == *" $p "* || ($p == libcpp-httplib && $names == *" $p"[0-9]*) ]] ||
    fail "Depends lacks $p: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for f in ./usr/bin/kestrova ./usr/bin/kestrova-gui ./usr/bin/kestrova-server \
         ./usr/share/applications/kestrova-gui.desktop \
         ./usr/share/bash-completion/completions/kestrova; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -qE '^\./usr/lib/.*libactivekestrova\.so\.1\.' <<<"$contents" || fail "the package lacks the module"
grep -qE '^\./usr/share/man/man1/kestrova\.1\.gz$' <<<"$contents" || fail "the package lacks kestrova.1.gz"
exit $failed
