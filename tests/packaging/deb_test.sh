#!/usr/bin/env bash
# deb_test.sh BUILD_DIR: `cpack -G DEB` makes a package that holds the installed tree under /usr
# and depends on the Debian packages of the libraries the programs use, and a -dev package with
# what a host is built against.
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
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
grep -qE "^\./usr/lib/$arch/libactivekestrova\.so\.1\." <<<"$contents" ||
  fail "the package lacks the module in /usr/lib/$arch"
grep -qE '^\./usr/share/man/man1/kestrova\.1\.gz$' <<<"$contents" || fail "the package lacks kestrova.1.gz"
for f in ./usr/share/doc/kestrova/copyright ./usr/share/doc/kestrova/README.md; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -qE 'libactivekestrova\.so$' <<<"$contents" && fail "the unversioned .so belongs in kestrova-dev"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
address='<[^@>]+@[^>]+>$'
[[ $maintainer =~ $address ]] || fail "the Maintainer field has no address: $maintainer"

dev=$(ls "$work"/kestrova-dev_*.deb 2>/dev/null | head -1)
if [ -z "$dev" ]; then
  fail "no kestrova-dev_*.deb in $work"
else
  [[ $(dpkg-deb -f "$dev" Depends) == *"kestrova (= "* ]] || fail "kestrova-dev does not depend on kestrova"
  devfiles=$(dpkg-deb -c "$dev" | awk '{ print $6 }')
  for f in "./usr/lib/$arch/libactivekestrova.so" "./usr/lib/$arch/libkestrova-interfaces.a" \
           "./usr/lib/$arch/pkgconfig/kestrova.pc" ./usr/include/kestrova/control/Interfaces.h \
           ./usr/include/kestrova/control/Variant.h ./usr/include/kestrova/imaging/Canvas.h; do
    grep -qxF "$f" <<<"$devfiles" || fail "kestrova-dev lacks $f"
  done
fi
exit $failed
