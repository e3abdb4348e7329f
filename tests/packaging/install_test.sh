#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR MANPAGES(ON|OFF): installs the build into a temporary
# prefix and uses it from there: the installed `kestrova register` on the sample portrait, the
# installed `kestrova regsvr` on the installed module, and every other installed file where a
# user's tools look for it. Exit 77 (skipped) without the sample (scripts/sample.sh).
set -uo pipefail
build=$1
src=$2
manpages=$3
sample=$src/samples/astronaut.png
[ -s "$sample" ] || { echo "install test: no $sample (scripts/sample.sh), skipped" >&2; exit 77; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() {
  echo "install test: $*" >&2
  failed=1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log" >&2; fail "cmake --install failed"; exit 1; }

# The programs and the module, by their GNU folders.
for f in bin/kestrova bin/kestrova-gui bin/kestrova-server; do
  [ -x "$prefix/$f" ] || fail "$f is not installed"
done
module=$(find "$prefix" -name 'libactivekestrova.so.*.*.*' -type f | head -1)
if [ -z "$module" ]; then
  fail "the module is not installed"
else
  soname=$(objdump -p "$module" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = libactivekestrova.so.1 ] || fail "module SONAME is '$soname', want libactivekestrova.so.1"
  libdir=$(dirname "$module")
  [ -L "$libdir/libactivekestrova.so.1" ] && [ -L "$libdir/libactivekestrova.so" ] ||
    fail "the module's .so.1 and .so links are missing in $libdir"
fi

# The module sits in the multiarch library folder, as on a Debian system.
arch=$(gcc -print-multiarch 2>/dev/null)
if [ -n "$arch" ] && [ -n "$module" ]; then
  [ "$(dirname "$module")" = "$prefix/lib/$arch" ] ||
    fail "the module is in $(dirname "$module"), want $prefix/lib/$arch"
fi

# The README and the copyright file the manual pages point to; the desktop entry's icon.
for f in share/doc/kestrova/README.md share/doc/kestrova/copyright \
         share/icons/hicolor/scalable/apps/kestrova-gui.svg; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
icon=$(sed -n 's/^Icon=//p' "$prefix/share/applications/kestrova-gui.desktop")
[ "$icon" = kestrova-gui ] || fail "the desktop entry's icon is '$icon', want kestrova-gui"

# A host builds against the installed tree through pkg-config alone, and gets the class factory.
pcdir=$(dirname "$(find "$prefix" -name kestrova.pc | head -1)")
cat >"$prefix/host.cpp" <<'EOF'
#include <cstdio>
#include "control/Interfaces.h"
extern "C" kestrova::HResult DllGetClassObject(const kestrova::Guid*, const kestrova::Guid*,
                                               void**);
int main() {
    void* factory = nullptr;
    const kestrova::HResult hr = DllGetClassObject(&kestrova::kCLSID_ActiveKestrova,
                                                   &kestrova::kIID_IClassFactory, &factory);
    std::printf("%s %s\n", kestrova::to_string(kestrova::kCLSID_ActiveKestrova).c_str(),
                factory ? "factory" : "none");
    if (factory) static_cast<kestrova::IUnknownObject*>(factory)->Release();
    return hr == 0 ? 0 : 1;
}
EOF
if flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs kestrova 2>"$prefix/pc.err"); then
  # shellcheck disable=SC2086
  if g++ "$prefix/host.cpp" -o "$prefix/host" $flags -Wl,-rpath,"$(dirname "$module")" \
       2>"$prefix/host.err"; then
    host=$("$prefix/host" 2>&1) || fail "the host built against the install failed: $host"
    grep -q factory <<<"$host" || fail "the host got no class factory: $host"
  else
    fail "a host does not build against the install: $(head -5 "$prefix/host.err")"
  fi
else
  fail "pkg-config does not know kestrova: $(cat "$prefix/pc.err")"
fi

# The installed program registers the sample from the installed tree (no build tree needed).
out=$(cd "$prefix" && XDG_DOCUMENTS_DIR="$prefix" bin/kestrova register "$sample" -o face.jpg \
      --keep-rejected 2>"$prefix/register.err")
status=$?
[ "$status" -le 1 ] || fail "installed kestrova register ended with $status: $(cat "$prefix/register.err")"
grep -q '"detection_code": *0' <<<"$out" || fail "installed kestrova register found no face: $out"
[ -s "$prefix/face.jpg" ] || fail "installed kestrova register wrote no facial JPEG"

# The installed regsvr finds the installed module by itself.
reg=$(KESTROVA_REGISTRY="$prefix/registry.ini" "$prefix/bin/kestrova" regsvr 2>&1)
grep -q '"ok": *true' <<<"$reg" || fail "installed kestrova regsvr: $reg"
grep -q "$prefix/lib" "$prefix/registry.ini" 2>/dev/null ||
  fail "the registry does not name the installed module: $(cat "$prefix/registry.ini" 2>&1)"

# Manual pages, made from --help: each page holds the options its program's --help lists.
if [ "$manpages" = ON ]; then
  for p in kestrova kestrova-gui kestrova-server; do
    page=$prefix/share/man/man1/$p.1.gz
    if [ ! -s "$page" ]; then
      fail "no manual page $page"
      continue
    fi
    text=$(zcat "$page")
    for option in $("$prefix/bin/$p" --help 2>&1 | grep -oE '(^|[ ,])--[a-z][a-z-]*' | tr -d ' ,' |
                    sort -u); do
      grep -qF -- "${option//-/\\-}" <<<"$text" || fail "$p.1 lacks $option"
    done
  done
  zcat "$prefix/share/man/man1/kestrova.1.gz" | grep -q '^\.SS "kestrova register"' ||
    fail "kestrova.1 has no section for 'kestrova register'"
  for p in kestrova kestrova-gui kestrova-server; do
    for section in "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
      zcat "$prefix/share/man/man1/$p.1.gz" | grep -qE "^\.SH \"?$section\"?$" ||
        fail "$p.1 has no $section section"
    done
  done
fi

for p in kestrova kestrova-gui kestrova-server; do
  [ -s "$prefix/share/bash-completion/completions/$p" ] || fail "no bash completion for $p"
done
desktop=$prefix/share/applications/kestrova-gui.desktop
if [ ! -s "$desktop" ]; then
  fail "no desktop entry"
elif command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
fi
exit $failed
