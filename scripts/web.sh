#!/usr/bin/env bash
# Builds the browser host into build/web/: the WebAssembly module of the control (engine,
# assessment, dispatch, image kit with every decoder, information record, multipart form), its
# worker, the <kestrova-control> element, the manual normalization dialog and the registration
# page. The codec libraries are built for WebAssembly from Debian's own source packages (apt-get
# source, unpacked under build/web-deps/), so the browser decodes and encodes byte for byte as
# the native build does; nothing else is fetched. Each library is built once and kept there.
# JOBS overrides the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/root.sh
bash scripts/setup.sh emscripten dpkg-dev
# Debian's emscripten runs on the machine's node; node finds Debian's acorn there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
jobs=${JOBS:-$(nproc)}
deps=$root/build/web-deps
prefix=$deps/prefix
mkdir -p "$deps/src" "$prefix/lib" "$prefix/include"

# apt-get source needs a deb-src entry; the script adds one beside the machine's sources.
sources_list=/etc/apt/sources.list.d/kestrova-deb-src.sources
ensure_deb_src() {
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
     grep -qs '^deb-src' /etc/apt/sources.list 2>/dev/null; then
    return
  fi
  echo "web: adding a deb-src entry ($sources_list)" >&2
  as_root tee "$sources_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  as_root apt-get update -qq >/dev/null
}

# source_dir PACKAGE BINARY: the unpacked Debian source of PACKAGE under build/web-deps/src.
source_dir() {
  local pkg=$1 dir
  dir=$(find "$deps/src/$pkg" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -1)
  if [ -z "$dir" ]; then
    ensure_deb_src
    mkdir -p "$deps/src/$pkg"
    # The version of the library the native build links first (same source, same bytes), then
    # any other version the archive still serves.
    local binary=$2 versions v got=
    versions=$( (dpkg-query -W -f='${Version}\n' "$binary" 2>/dev/null || true
                 apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -rV) | awk 'NF && !seen[$0]++')
    for v in $versions; do
      if (cd "$deps/src/$pkg" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
        got=$v
        break
      fi
      rm -f "$deps/src/$pkg"/*
    done
    if [ -z "$got" ]; then
      echo "web: apt-get source $pkg failed (tried: $versions)" >&2
      exit 1
    fi
    (cd "$deps/src/$pkg" && dpkg-source -x --no-check ./*.dsc >/dev/null 2>&1) || {
      echo "web: cannot unpack the source of $pkg $got" >&2
      exit 1
    }
    dir=$(find "$deps/src/$pkg" -mindepth 1 -maxdepth 1 -type d | head -1)
  fi
  echo "$dir"
}

cflags="-O3"
build_zlib() {
  [ -f "$prefix/lib/libz.a" ] && return
  local src
  src=$(source_dir zlib zlib1g)
  echo "web: zlib from $(basename "$src")" >&2
  rm -rf "$deps/b-zlib" && mkdir -p "$deps/b-zlib"
  for f in adler32 crc32 deflate infback inffast inflate inftrees trees zutil compress uncompr \
           gzclose gzlib gzread gzwrite; do
    emcc $cflags -DHAVE_UNISTD_H -DHAVE_STDARG_H -c "$src/$f.c" -o "$deps/b-zlib/$f.o"
  done
  emar rcs "$prefix/lib/libz.a" "$deps"/b-zlib/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_cmake_lib() {  # NAME SOURCE-DIR CMAKE-OPTIONS...
  local name=$1 src=$2
  shift 2
  rm -rf "$deps/b-$name"
  emcmake cmake -S "$src" -B "$deps/b-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/b-$name.log" 2>&1 ||
    { tail -30 "$deps/b-$name.log" >&2; exit 1; }
  cmake --build "$deps/b-$name" -j "$jobs" >>"$deps/b-$name.log" 2>&1 &&
    cmake --install "$deps/b-$name" >>"$deps/b-$name.log" 2>&1 ||
    { tail -30 "$deps/b-$name.log" >&2; exit 1; }
}

build_jpeg() {
  [ -f "$prefix/lib/libjpeg.a" ] && return
  local src
  src=$(source_dir libjpeg-turbo libjpeg62-turbo)
  echo "web: libjpeg-turbo from $(basename "$src")" >&2
  build_cmake_lib jpeg "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF \
    -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
}

build_png() {
  [ -f "$prefix/lib/libpng.a" ] && return
  local src
  src=$(source_dir libpng1.6 libpng16-16)
  echo "web: libpng from $(basename "$src")" >&2
  build_cmake_lib png "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DCMAKE_INSTALL_LIBDIR=lib -DSKIP_INSTALL_PROGRAMS=ON
  [ -f "$prefix/lib/libpng.a" ] || cp "$prefix"/lib/libpng16.a "$prefix/lib/libpng.a"
}

build_gif() {
  [ -f "$prefix/lib/libgif.a" ] && return
  local src
  src=$(source_dir giflib libgif7)
  echo "web: giflib from $(basename "$src")" >&2
  rm -rf "$deps/b-gif" && mkdir -p "$deps/b-gif"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    [ -f "$src/$f.c" ] && emcc $cflags -c "$src/$f.c" -o "$deps/b-gif/$f.o"
  done
  emar rcs "$prefix/lib/libgif.a" "$deps"/b-gif/*.o
  cp "$src/gif_lib.h" "$prefix/include/"
}

build_tiff() {
  [ -f "$prefix/lib/libtiff.a" ] && return
  local src
  src=$(source_dir tiff libtiff6)
  echo "web: libtiff from $(basename "$src")" >&2
  build_cmake_lib tiff "$src" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Djpeg12=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -Dlerc=OFF -Dlibdeflate=OFF -Dpixarlog=ON -Dzlib=ON -Djpeg=ON \
    -DHAVE_SIZEOF_SIZE_T=TRUE -DSIZEOF_SIZE_T=4 \
    -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DCMAKE_INSTALL_LIBDIR=lib
}

build_zlib
build_jpeg
build_png
build_gif
build_tiff
[ "${1:-}" = --deps-only ] && exit 0

# The module, in its own tree beside the native one.
tree=$root/build/web-build
emcmake cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_WERROR=ON \
  -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_GUI=OFF -DKESTROVA_WEB_DEPS="$prefix" \
  >"$tree.log" 2>&1 || { tail -30 "$tree.log" >&2; exit 1; }
cmake --build "$tree" -j "$jobs" --target kestrova_web

out=$root/build/web
mkdir -p "$out"
cp "$tree/bin/kestrova.js" "$tree/bin/kestrova.wasm" hosts/web/page/* "$out/"
echo "web: built $out (kestrova.wasm $(stat -c %s "$out/kestrova.wasm") bytes," \
  "$(gzip -9c "$out/kestrova.wasm" | wc -c) gzipped)" >&2
