#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root) and builds
# the third-party libraries for the 32-bit Windows target into a cache outside the tree.
# Idempotent: on a machine that has everything it returns in seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${MORROW_DEPS:-/var/cache/morrow-deps}
prefix=$cache/i686-w64-mingw32

packages=(
  cmake ninja-build make g++ pkg-config python3 curl ca-certificates dpkg-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386 xvfb xdotool x11-utils imagemagick openssl
  libfmt-dev libstb-dev libz-mingw-w64-dev googletest
  fonts-noto-cjk python3-pil python3-cryptography locales zip unzip
  nginx-light wrk
)

need_install=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need_install+=("$p")
done

sources_changed=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  sources_changed=1
fi

# Source packages come from the same archive as the binary ones: derive a deb-src entry
# from the machine's own entry instead of naming a host here.
src_list=/etc/apt/sources.list.d/morrow-deb-src.sources
if [ ! -f "$src_list" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src_list"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' \
      >/etc/apt/sources.list.d/morrow-deb-src.list
    touch "$src_list"
  fi
  sources_changed=1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#need_install[@]} -gt 0 ] || [ $sources_changed -eq 1 ]; then
  apt-get update -qq
fi
if [ ${#need_install[@]} -gt 0 ]; then
  echo "bootstrap: installing ${need_install[*]}"
  apt-get install -y -qq --no-install-recommends "${need_install[@]}" >/dev/null
fi

# Wine runs with the Chinese ANSI code page in tests and the demo.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
  sed -i -e 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi

mkdir -p "$cache/src" "$prefix/lib" "$prefix/include"
CXX=i686-w64-mingw32-g++-posix
CC=i686-w64-mingw32-gcc-posix
AR=i686-w64-mingw32-ar
RANLIB=i686-w64-mingw32-ranlib

fetch_source() { # package -> prints the unpacked folder
  local pkg=$1 dir
  dir=$(find "$cache/src/$pkg" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1)
  if [ -z "$dir" ]; then
    rm -rf "$cache/src/$pkg" && mkdir -p "$cache/src/$pkg"
    (cd "$cache/src/$pkg" && apt-get source -qq "$pkg" >/dev/null 2>&1)
    dir=$(find "$cache/src/$pkg" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  fi
  echo "$dir"
}

if [ ! -f "$prefix/lib/libcryptopp.a" ]; then
  echo "bootstrap: building Crypto++ for the target"
  d=$(fetch_source libcrypto++)
  (cd "$d" && make -s distclean >/dev/null 2>&1 || true
   make -s -j"$(nproc)" -f GNUmakefile-cross static CXX=$CXX AR=$AR RANLIB=$RANLIB \
     CXXFLAGS="-DNDEBUG -O2 -std=c++17" >/dev/null 2>&1
   mkdir -p "$prefix/include/cryptopp"
   cp ./*.h "$prefix/include/cryptopp/"
   cp libcryptopp.a "$prefix/lib/")
fi

if [ ! -f "$prefix/lib/libcjson.a" ]; then
  echo "bootstrap: building cJSON for the target"
  d=$(fetch_source cjson)
  (cd "$d" && $CC -O2 -c cJSON.c -o /tmp/cJSON.$$.o && $AR rcs "$prefix/lib/libcjson.a" /tmp/cJSON.$$.o
   rm -f /tmp/cJSON.$$.o
   mkdir -p "$prefix/include/cjson" && cp cJSON.h "$prefix/include/cjson/")
fi

if [ ! -f "$prefix/lib/libjsoncpp.a" ]; then
  echo "bootstrap: building jsoncpp for the target"
  d=$(fetch_source libjsoncpp)
  (cd "$d" && objs=() && mkdir -p /tmp/jsoncpp.$$ &&
   for f in src/lib_json/json_reader.cpp src/lib_json/json_value.cpp src/lib_json/json_writer.cpp; do
     o=/tmp/jsoncpp.$$/$(basename "$f" .cpp).o
     $CXX -O2 -std=c++17 -Iinclude -c "$f" -o "$o"; objs+=("$o")
   done &&
   $AR rcs "$prefix/lib/libjsoncpp.a" "${objs[@]}" && rm -rf /tmp/jsoncpp.$$ &&
   mkdir -p "$prefix/include" && cp -r include/json "$prefix/include/")
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  echo "bootstrap: building GoogleTest for the target"
  b=$cache/build-gtest
  rm -rf "$b"
  cmake -S /usr/src/googletest -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF \
    -DBUILD_GMOCK=ON -DCMAKE_CXX_FLAGS="-static-libgcc -static-libstdc++" >/dev/null
  cmake --build "$b" >/dev/null
  cmake --install "$b" >/dev/null
fi
# Header-only libraries of the host packages, copied beside the others so the cross
# build never has to look into the host's /usr/include.
mkdir -p "$prefix/include/stb"
cp -ru /usr/include/fmt "$prefix/include/"
cp -u /usr/include/stb/stb_image.h "$prefix/include/stb/"
echo "bootstrap: ready ($prefix)"
