#!/usr/bin/env bash
# The libraries the Windows build links, built for x86-64 Windows with
# Debian's mingw-w64 compiler from Debian's own source packages: zlib,
# libpng, giflib and SDL2, all as static libraries. They go into one folder
# outside the work tree (the first argument), which is kept: a second run
# whose sources and recipe are the same builds nothing.
#   .ci/windows_deps.sh DEPS_FOLDER
set -euo pipefail
deps="${1:?usage: windows_deps.sh DEPS_FOLDER}"
here="$(cd "$(dirname "$0")" && pwd)"
host=x86_64-w64-mingw32
jobs=4

# Debian's source packages, from the bookworm archive.
list=/etc/apt/sources.list.d/cartoon-deb-src.sources
if [ ! -f "$list" ]; then
  cat >"$list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -o DPkg::Lock::Timeout=600 >/dev/null
fi

sources=(zlib libpng1.6 giflib libsdl2)
# The versions the archive offers now, with this recipe's own text: what the
# cached build was made from.
recipe="$(for s in "${sources[@]}"; do apt-cache showsrc "$s" | sed -n 's/^Version: //p' | head -n 1; done)
$(sha256sum "$here/windows_deps.sh" | cut -d' ' -f1)"
if [ -f "$deps/recipe" ] && [ "$(cat "$deps/recipe")" = "$recipe" ]; then
  echo "Windows libraries: cached in $deps"
  exit 0
fi

rm -rf "$deps"
mkdir -p "$deps/src" "$deps/licences"
cd "$deps/src"
for s in "${sources[@]}"; do apt-get source --download-only "$s" >/dev/null 2>&1 || apt-get source --download-only "$s"; done
for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
unpacked() { find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

prefix="$deps/prefix"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/lib/pkgconfig"

# zlib: its sources compiled directly (Debian's source leaves out the
# makefile for Windows).
( cd "$(unpacked zlib)"
  objects=()
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    $host-gcc -O2 -c "$c.c" -o "$c.o"
    objects+=("$c.o")
  done
  $host-ar rcs "$prefix/lib/libz.a" "${objects[@]}"
  cp zlib.h zconf.h "$prefix/include/"
  cp LICENSE "$deps/licences/zlib.txt" )

# libpng: autotools, static.
( cd "$(unpacked libpng1.6)"
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static CPPFLAGS="-I$prefix/include" \
    LDFLAGS="-L$prefix/lib" >/dev/null
  make -j$jobs >/dev/null && make install >/dev/null
  cp LICENSE "$deps/licences/libpng.txt" )

# giflib: the library's few sources compiled directly (its makefile makes
# only Unix shared objects).
( cd "$(unpacked giflib)"
  objects=()
  for c in dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c openbsd-reallocarray.c quantize.c; do
    [ -f "$c" ] || continue
    $host-gcc -O2 -c "$c" -o "${c%.c}.o"
    objects+=("${c%.c}.o")
  done
  $host-ar rcs "$prefix/lib/libgif.a" "${objects[@]}"
  cp gif_lib.h "$prefix/include/"
  cp COPYING "$deps/licences/giflib.txt" )

# SDL2: autotools, static, with the Windows video, audio and input drivers.
( cd "$(unpacked libsdl2)"
  mkdir -p build-mingw && cd build-mingw
  ../configure --host=$host --prefix="$prefix" --disable-shared --enable-static >/dev/null
  make -j$jobs >/dev/null && make install >/dev/null
  cp ../LICENSE.txt "$deps/licences/SDL2.txt" )

printf '%s\n' "$recipe" >"$deps/recipe"
echo "Windows libraries: built in $deps"
