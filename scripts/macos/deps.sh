#!/usr/bin/env bash
# Builds the third-party libraries the launcher links, static, for macOS 11 and later on one
# processor, from Debian's source packages (apt-get source), into a cache folder:
#
#   scripts/macos/deps.sh x86_64     prefix: $ORRIN_MACOS_DEPS_DIR/x86_64/prefix
#   scripts/macos/deps.sh aarch64    prefix: $ORRIN_MACOS_DEPS_DIR/aarch64/prefix (Apple silicon)
#
# ORRIN_MACOS_DEPS_DIR defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/orrin-vale/macos-deps, outside
# the project, so that every clone on the machine (a CI run's fresh one too) shares it. Each
# library carries a stamp made of the zig version, the source package's version, the toolchain
# files, its own build steps here and the stamps of the libraries it builds on; a library whose
# stamp matches is not built again, so a second run costs seconds. Two runs for the same
# processor take turns. Only the libraries are built: no tools, tests or documents, and only
# the features the launcher uses.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tools="$root/scripts/macos"
arch="${1:-}"
case "$arch" in
  x86_64) darwin_host=x86_64-apple-darwin; openssl_target=darwin64-x86_64-cc ;;
  aarch64) darwin_host=aarch64-apple-darwin; openssl_target=darwin64-arm64-cc ;;
  *) echo "usage: scripts/macos/deps.sh x86_64|aarch64" >&2; exit 2 ;;
esac
cache_root="${ORRIN_MACOS_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orrin-vale/macos-deps}"
cache="$cache_root/$arch"
prefix="$cache/prefix"
jobs="${ORRIN_MACOS_JOBS:-2}"
mkdir -p "$cache/stamps" "$cache/logs" "$prefix/include" "$prefix/lib/pkgconfig"

# The cache is shared by every clone on the machine: one build per processor at a time.
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "deps: waiting for another build of the $arch libraries"
  flock 9
fi

toolchain_key=$( { echo "$arch"; "$tools/zig" version; cat "$tools/zig" "$tools/zig-ar" "$tools/zig-ranlib" \
  "$tools/$arch-macos-cc" "$tools/$arch-macos-c++" "$root/cmake/macos.cmake"; } | sha256sum | cut -c1-64)

cross_env=(CC="$tools/$arch-macos-cc" CXX="$tools/$arch-macos-c++" AR="$tools/zig-ar" RANLIB="$tools/zig-ranlib"
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig" PKG_CONFIG_PATH=)

cmake_lib() {  # source folder, cmake options...
  local src=$1; shift
  cmake -S "$src" -B "$src/_build" -G Ninja -Wno-dev --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/macos.cmake" -DORRIN_MACOS_ARCH="$arch" -DORRIN_MACOS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" &&
    cmake --build "$src/_build" -j "$jobs" &&
    cmake --install "$src/_build"
}

# Replaces a text in a file, and fails when the text is not there: a changed source must not
# pass unpatched.
replace() {  # file, old text, new text
  grep -qF -- "$2" "$1" || { echo "deps: '$2' not found in $1" >&2; exit 1; }
  local tmp
  tmp=$(mktemp)
  OLD="$2" NEW="$3" perl -pe 's/\Q$ENV{OLD}\E/$ENV{NEW}/g' "$1" >"$tmp"
  cat "$tmp" >"$1"
  rm -f "$tmp"
}

build_zlib() {
  # Its CMake needs a file the Debian tarball lacks, and its Makefile calls Apple's libtool for
  # Darwin: configure for the target, then make only the static library.
  (cd "$1" && env "${cross_env[@]}" CHOST="$darwin_host" CFLAGS=-O2 \
    ./configure --static --prefix="$prefix" &&
    make -j "$jobs" libz.a AR="$tools/zig-ar" ARFLAGS=rc RANLIB="$tools/zig-ranlib" &&
    install -m 0644 zlib.h zconf.h "$prefix/include/" &&
    install -m 0644 libz.a "$prefix/lib/" &&
    install -m 0644 zlib.pc "$prefix/lib/pkgconfig/")
}

build_libpng() {
  cmake_lib "$1" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DZLIB_ROOT="$prefix"
}

build_freetype() {
  cmake_lib "$1" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_ZLIB=ON
}

build_harfbuzz() {
  # CoreText would need a framework at link time; the launcher shapes with FreeType's fonts.
  cmake_lib "$1" -DHB_HAVE_FREETYPE=ON -DHB_HAVE_CORETEXT=OFF -DHB_HAVE_GLIB=OFF \
    -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_GOBJECT=OFF -DHB_BUILD_UTILS=OFF \
    -DHB_BUILD_SUBSET=OFF
}

build_libzip() {
  cmake_lib "$1" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_openssl() {
  # zig ships only CommonDigest.h of CommonCrypto; without Apple's random source OpenSSL takes
  # its randomness from the system (getentropy). The configuration folder is the system's
  # /etc/ssl, where macOS keeps cert.pem. Only the libraries, with the TLS 1.2/1.3 and the
  # algorithms the web uses plus what the launcher checks with (SHA-256, BLAKE2b, Ed25519):
  # the rest would only lengthen the build.
  (cd "$1" && env "${cross_env[@]}" ./Configure "$openssl_target" no-shared no-tests no-asm \
    no-module no-legacy no-engine no-dso no-comp no-ssl3 no-dtls no-srp no-srtp no-psk \
    no-aria no-bf no-camellia no-cast no-idea no-md4 no-mdc2 no-rc2 no-rc4 no-rc5 no-seed \
    no-sm2 no-sm3 no-sm4 no-whirlpool no-gost no-cms no-cmp no-ts no-ct no-ui-console \
    -DOPENSSL_NO_APPLE_CRYPTO_RANDOM \
    --prefix="$prefix" --libdir=lib --openssldir=/etc/ssl &&
    make -j "$jobs" build_libs &&
    make install_dev)
}

build_curl() {
  # Its configure links CoreFoundation and SystemConfiguration for macOS, only to shield
  # getaddrinfo in forked children; zig has no frameworks and the launcher never forks
  # without exec, so both the link and the call go.
  replace "$1/configure" 'build_for_macos="yes"' 'build_for_macos="no"' &&
    replace "$1/lib/curl_setup.h" '#    define CURL_OSX_CALL_COPYPROXIES 1' '/* no CoreFoundation proxy call */' &&
    (cd "$1" && env "${cross_env[@]}" ./configure --host="$darwin_host" --prefix="$prefix" \
    --disable-shared --enable-static --with-openssl="$prefix" --with-zlib="$prefix" \
    --without-ca-bundle --without-ca-path --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-libidn2 --disable-ntlm --without-librtmp --without-libssh2 --without-libgsasl \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual &&
    make -j "$jobs" -C lib &&
    make -C lib install &&
    make -C include install &&
    make install-pkgconfigDATA)
}

build_json() {
  cmake_lib "$1" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# Fetches a Debian source package into the current folder, newest version first: the archive
# may no longer serve every version its lists name.
fetch_source() {  # package, versions newest first...
  local package=$1 v
  shift
  for v in "$@"; do
    if apt-get source -qq "$package=$v" >fetch.log 2>&1; then
      echo "$v"
      return
    fi
    rm -rf -- ./*
  done
  echo "deps: no version of $package could be fetched: $*" >&2
  return 1
}

# Builds one library unless its stamp matches (each build step list is one && chain: a
# function called as a condition runs without errexit).: name, Debian source package, libraries it needs.
declare -A keys
lib() {
  local name=$1 package=$2 dep deps_key=""
  shift 2
  local versions
  versions=$(apt-cache showsrc --only-source "$package" 2>/dev/null | awk '/^Version:/{print $2}' | sort -u -rV | tr '\n' ' ')
  [ -n "$versions" ] || { echo "deps: no source package $package (run scripts/macos/setup.sh)" >&2; exit 1; }
  for dep in "$@"; do deps_key+="${keys[$dep]}"; done
  keys[$name]=$(printf '%s\n' "$toolchain_key" "$versions" "$deps_key" "$(declare -f cmake_lib replace "build_$name")" | sha256sum | cut -c1-64)
  if [ "$(cat "$cache/stamps/$name" 2>/dev/null)" = "${keys[$name]}" ]; then
    echo "deps: $name cached"
    return
  fi
  local start=$SECONDS work="$cache/src/$name" version src
  rm -rf "$work" "$cache/stamps/$name"
  mkdir -p "$work"
  # shellcheck disable=SC2086
  version=$(cd "$work" && fetch_source "$package" $versions)
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
  [ -n "$src" ] || { echo "deps: apt-get source $package unpacked nothing" >&2; exit 1; }
  echo "deps: building $name from $package $version"
  if ! "build_$name" "$src" >"$cache/logs/$name.log" 2>&1; then
    tail -n 40 "$cache/logs/$name.log" >&2
    echo "deps: building $name failed; the whole log is $cache/logs/$name.log" >&2
    exit 1
  fi
  rm -rf "$work"
  echo "${keys[$name]}" >"$cache/stamps/$name"
  echo "deps: $name built in $((SECONDS - start)) s"
}

lib json nlohmann-json3
lib zlib zlib
lib libpng libpng1.6 zlib
lib freetype freetype
lib harfbuzz harfbuzz freetype
lib libzip libzip zlib
lib openssl openssl
lib curl curl openssl zlib
echo "deps: $prefix"
