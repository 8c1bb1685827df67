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
  python3-matplotlib
  nginx-light wrk
  clang llvm libclang-rt-dev libcrypto++-dev libcjson-dev libjsoncpp-dev zlib1g-dev libgtest-dev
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

# Third-party libraries for the target. The cache holds one folder per build recipe under
# "sets/", named by a digest of its stamp (source package versions, compiler, flags, recipe
# version); "$prefix" is a link to the current one. A changed stamp builds a complete new set
# beside the old one and then moves the link in one rename, so a build reading the cache sees
# either the old set or the new one, never a mix. A cache from before stamps (a real folder at
# "$prefix") is set aside and rebuilt the same way.

# Bump when the steps below change in a way the other stamp lines do not show.
recipe=3
CXX=i686-w64-mingw32-g++-posix
CC=i686-w64-mingw32-gcc-posix
AR=i686-w64-mingw32-ar
RANLIB=i686-w64-mingw32-ranlib
cryptopp_flags="-DNDEBUG -O2 -std=c++17"
cjson_flags="-O2"
jsoncpp_flags="-O2 -std=c++17"
gtest_flags="-static-libgcc -static-libstdc++"
# The Crypto++ objects the target links, and only those: the whole library is about 150
# sources and took three of the five minutes of a fresh machine's bootstrap. The list is what
# the linker pulled from the whole library into the programs of the build (each link run with
# -Wl,--trace,--trace, the "libcryptopp.a)NAME.o" lines collected). When code of ours starts
# using another part of Crypto++ and a link fails with an undefined reference to CryptoPP::...,
# add the source that defines it (grep the Crypto++ sources), then whatever that one needs in
# turn, until the link succeeds; the changed list rebuilds the cache by itself.
cryptopp_objects=(
  algparam.o allocate.o asn.o base64.o basecode.o cpu.o cryptlib.o dll.o donna_32.o ec2n.o ecp.o
  filters.o fips140.o gf2n.o gf2n_simd.o gfpcrypt.o hex.o hmac.o hrtimer.o integer.o iterhash.o
  misc.o modes.o mqueue.o nbtheory.o oaep.o osrng.o pubkey.o queue.o randpool.o rdtables.o
  rijndael.o rijndael_simd.o rng.o sha.o sha_simd.o sse_simd.o xed25519.o
)

mkdir -p "$cache/src" "$cache/sets" "$cache/logs"
# One bootstrap at a time per cache: two ./run started together must not build into each other.
exec 9>"$cache/.lock"
if ! flock -n 9; then
  echo "bootstrap: waiting for another bootstrap on $cache"
  flock 9
fi

source_version() { # source package -> its newest version in the deb-src lists (what apt-get source fetches)
  local v best=
  for v in $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || { echo "bootstrap: no source package $1 (is there a deb-src entry?)" >&2; return 1; }
  echo "$best"
}
package_version() { dpkg-query -W -f='${Version}' "$1"; }

cryptopp_version=$(source_version libcrypto++)
cjson_version=$(source_version cjson)
jsoncpp_version=$(source_version libjsoncpp)
stamp=$(cat <<STAMP
recipe $recipe
libcrypto++ $cryptopp_version
cjson $cjson_version
libjsoncpp $jsoncpp_version
googletest $(package_version googletest)
libfmt-dev $(package_version libfmt-dev)
libstb-dev $(package_version libstb-dev)
g++-mingw-w64-i686-posix $(package_version g++-mingw-w64-i686-posix)
gcc-mingw-w64-i686-posix $(package_version gcc-mingw-w64-i686-posix)
binutils-mingw-w64-i686 $(package_version binutils-mingw-w64-i686)
mingw-w64-i686-dev $(package_version mingw-w64-i686-dev)
cmake $(package_version cmake)
cxx $($CXX --version | head -n 1)
cryptopp_flags $cryptopp_flags
cryptopp_objects ${cryptopp_objects[*]}
cjson_flags $cjson_flags
jsoncpp_flags $jsoncpp_flags
gtest_flags $gtest_flags
STAMP
)
stamp_file=morrow-deps.stamp
if [ -L "$prefix" ] && [ "$(cat "$prefix/$stamp_file" 2>/dev/null)" = "$stamp" ]; then
  echo "bootstrap: ready ($prefix)"
  exit 0
fi

set_name=$(printf '%s\n' "$stamp" | sha256sum | cut -c1-16)
# Publishes sets/$set_name through the link in one rename.
link_set() {
  ln -s "sets/$set_name/i686-w64-mingw32" "$cache/.link.$$"
  mv -T "$cache/.link.$$" "$prefix"
}
# A complete set of this stamp is kept from an earlier bootstrap (another branch with another
# recipe may have moved the link since): point the link back at it instead of building again.
if [ "$(cat "$cache/sets/$set_name/i686-w64-mingw32/$stamp_file" 2>/dev/null)" = "$stamp" ] && [ -L "$prefix" ]; then
  link_set
  echo "bootstrap: ready ($prefix, kept set $set_name)"
  exit 0
fi
stage=$cache/sets/$set_name.partial
out=$stage/i686-w64-mingw32
work=$stage/build
logs=$cache/logs
rm -rf "$stage" "$logs"/*.log
mkdir -p "$out/lib" "$out/include" "$work"
if [ -e "$prefix" ] || [ -L "$prefix" ]; then
  echo "bootstrap: the cache's stamp differs from this machine's; building a new set $set_name"
fi

# Runs a build step with its output in $logs/NAME.log; on failure shows the log's end and stops.
logged() {
  local name=$1 log=$logs/$1.log
  shift
  # A subshell outside any condition, so that -e stops the step at its first failing command.
  set +e
  (set -e; "$@") >>"$log" 2>&1
  local status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "bootstrap: $name failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

fetch_source() { # package version -> a fresh copy of its unpacked source in $work, printed
  local pkg=$1 version=$2 dir
  local from=$cache/src/$pkg/$version
  dir=$(find "$from" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1)
  if [ -z "$dir" ]; then
    rm -rf "$from" && mkdir -p "$from"
    logged "source-$pkg" sh -c 'cd "$1" && apt-get source -q "$2=$3"' sh "$from" "$pkg" "$version"
    dir=$(find "$from" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  fi
  rm -rf "${work:?}/$pkg"
  cp -a "$dir" "$work/$pkg"
  echo "$work/$pkg"
}

build_cryptopp() {
  cd "$1"
  # Crypto++'s own rules, which give the SIMD sources their instruction-set flags.
  make -j"$(nproc)" -f GNUmakefile-cross CXX=$CXX AR=$AR RANLIB=$RANLIB CXXFLAGS="$cryptopp_flags" \
    "${cryptopp_objects[@]}"
  $AR rcs libcryptopp.a "${cryptopp_objects[@]}"
  mkdir -p "$out/include/cryptopp"
  cp ./*.h "$out/include/cryptopp/"
  cp libcryptopp.a "$out/lib/"
}

build_cjson() {
  cd "$1"
  # shellcheck disable=SC2086  # the flags are words
  $CC $cjson_flags -c cJSON.c -o cJSON.o
  $AR rcs "$out/lib/libcjson.a" cJSON.o
  mkdir -p "$out/include/cjson" && cp cJSON.h "$out/include/cjson/"
}

build_jsoncpp() {
  cd "$1"
  local objs=() f o
  for f in src/lib_json/json_reader.cpp src/lib_json/json_value.cpp src/lib_json/json_writer.cpp; do
    o=$(basename "$f" .cpp).o
    # shellcheck disable=SC2086
    $CXX $jsoncpp_flags -Iinclude -c "$f" -o "$o"
    objs+=("$o")
  done
  $AR rcs "$out/lib/libjsoncpp.a" "${objs[@]}"
  cp -r include/json "$out/include/"
}

build_gtest() {
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -Dgtest_disable_pthreads=OFF \
    -DBUILD_GMOCK=OFF -DCMAKE_CXX_FLAGS="$gtest_flags"
  cmake --build "$work/gtest"
  cmake --install "$work/gtest"
}

# The sources first (one apt-get at a time), then the four builds side by side: each writes
# its own log, and the first failure stops the bootstrap once all have ended.
cryptopp_src=$(fetch_source libcrypto++ "$cryptopp_version")
cjson_src=$(fetch_source cjson "$cjson_version")
jsoncpp_src=$(fetch_source libjsoncpp "$jsoncpp_version")
echo "bootstrap: building Crypto++ $cryptopp_version, cJSON $cjson_version, jsoncpp $jsoncpp_version" \
     "and GoogleTest $(package_version googletest) for the target"
pids=()
logged cryptopp build_cryptopp "$cryptopp_src" & pids+=($!)
logged cjson build_cjson "$cjson_src" & pids+=($!)
logged jsoncpp build_jsoncpp "$jsoncpp_src" & pids+=($!)
logged gtest build_gtest & pids+=($!)
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
[ $failed -eq 0 ] || exit 1
# Header-only libraries of the host packages, copied beside the others so the cross
# build never has to look into the host's /usr/include.
mkdir -p "$out/include/stb"
cp -r /usr/include/fmt "$out/include/"
cp /usr/include/stb/stb_image.h "$out/include/stb/"
rm -rf "$work"
printf '%s\n' "$stamp" >"$out/$stamp_file"

# Publish the set: complete folder first, then one rename of the link.
rm -rf "${cache:?}/sets/$set_name"
mv "$stage" "$cache/sets/$set_name"
if [ -e "$prefix" ] && [ ! -L "$prefix" ]; then
  mv "$prefix" "$cache/unstamped.$$"
fi
link_set
# The pre-stamp layout and unfinished sets go; complete sets of other stamps stay, so a branch
# with another recipe costs one build, not one at every switch. Only the newest few are kept.
rm -rf "$cache"/unstamped.* "$cache/build-gtest" "$cache"/sets/*.partial
ls -1dt "$cache"/sets/* 2>/dev/null | tail -n +5 | while read -r old; do rm -rf "$old"; done
echo "bootstrap: ready ($prefix)"
