#!/usr/bin/env bash
# Cross-builds velmora-installer.exe for 64-bit Windows as one static executable.
#
#   scripts/build-windows.sh [-DVELMORA_SERVER=... other cache variables]
#
# The libraries come from Debian's own source packages and are built once into a cache
# outside the repository (VELMORA_WINDOWS_CACHE, default ~/.cache/velmora-windows); each one
# is rebuilt only when its source version or its recipe changes. A full build from nothing
# takes about an hour on two cores, almost all of it qtbase.
# VELMORA_WINDOWS_CACHE_SEED may name a packed cache (scripts/make-windows-cache-seed.sh makes
# one): a cache without stamps, or one that would rebuild more libraries than the seed, is
# replaced by the seed before anything is built; the stamps then decide as usual.
# The executable lands in build-windows-exe/installer/velmora-installer.exe.
set -euo pipefail
# Named before the change of folder, so that a relative name means what the caller meant.
seed=${VELMORA_WINDOWS_CACHE_SEED:+$(realpath -ms -- "$VELMORA_WINDOWS_CACHE_SEED")}
cache=$(realpath -ms -- "${VELMORA_WINDOWS_CACHE:-$HOME/.cache/velmora-windows}")
cd "$(dirname "$0")/.."
root=$PWD
src=$cache/src
prefix=$cache/prefix
qt=$cache/qt
stamps=$cache/stamps
out=${VELMORA_WINDOWS_BUILD:-$root/build-windows-exe}
jobs=$(nproc)
target=x86_64-w64-mingw32
mkdir -p "$src" "$prefix" "$stamps"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local wanted=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev qt6-base-dev qt6-base-dev-tools
    nlohmann-json3-dev cmake ninja-build perl make nasm zstd)
  local missing=()
  for p in "${wanted[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  # Source packages come from the same mirrors as the machine's binary ones.
  local deb_src=/etc/apt/sources.list.d/velmora-deb-src.sources
  local need_update=
  if [ ! -e "$deb_src" ] && [ -e /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$deb_src" >/dev/null
    need_update=1
  fi
  if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ]; then
    as_root apt-get update -qq
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

write_toolchain() {
  cat > "$cache/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_AR /usr/bin/$target-gcc-ar-posix)
set(CMAKE_RANLIB /usr/bin/$target-gcc-ranlib-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$target $prefix $qt)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
}

# The folder apt-get source would unpack each library's source into (NAME-UPSTREAM_VERSION,
# which is what a stamp records), learnt from one apt call that names the files without
# downloading them. A package apt cannot name (no deb-src lists) stays unknown.
declare -A source_folders=()
learn_source_folders() {
  local specs=() entry name spec rest dsc package version
  for entry in "${libraries[@]}"; do
    read -r name spec rest <<<"$entry"
    specs+=("$spec")
  done
  # Each line is 'URI' FILE SIZE HASH; the URI is %-encoded, the file name is not.
  while read -r dsc; do
    package=${dsc%%_*} version=${dsc#*_}
    version=${version#*:}
    # A Debian revision is everything after the last hyphen; native packages have none.
    case $version in *-*) version=${version%-*} ;; esac
    source_folders[$package]=$package-$version
  done < <(apt-get source --print-uris -qq "${specs[@]}" 2>/dev/null | sed -n "s|^'[^']*' \([^ ]*\)\.dsc .*|\1|p")
}
source_folder() { # spec
  local folder=${source_folders[${1%%/*}]:-}
  [ -n "$folder" ] && printf '%s\n' "$folder"
}

# Unpacks Debian's source package NAME (optionally NAME/SUITE) and prints its folder. A folder
# left from another version than EXPECTED (when given) is fetched again.
debian_source() {
  local spec=$1 expected=${2:-} name=${1%%/*}
  local dir=$src/$name
  if [ ! -d "$dir" ] || [ -z "$(find "$dir" -mindepth 1 -maxdepth 1 -type d -print -quit)" ] ||
    { [ -n "$expected" ] && [ ! -d "$dir/$expected" ]; }; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$spec" >/dev/null 2>&1)
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# What a library's stamp is: its source folder's name, its recipe, the names of the libraries it
# is built on and their stamps (read from FOLDER), so a rebuilt dependency rebuilds it.
stamp_of() { # name source_folder stamps_folder dependencies...
  local name=$1 folder=$2 from=$3; shift 3
  local inputs
  inputs="$folder $(declare -f "build_$name") $*"
  for dependency in "$@"; do inputs+=" $(cat "$from/$dependency" 2>/dev/null)"; done
  printf '%s' "$inputs" | sha256sum | cut -c1-16
}

# Runs build_NAME unless the cache already holds what the same source and recipe made. When apt
# names the source version, a matching stamp needs no download at all.
step() {
  local name=$1 spec=$2; shift 2
  local folder stamp
  if folder=$(source_folder "$spec"); then
    stamp=$(stamp_of "$name" "$folder" "$stamps" "$@")
    if [ "$(cat "$stamps/$name" 2>/dev/null)" = "$stamp" ]; then
      echo "== $name: cached ($folder)"
      return
    fi
  else
    folder=
  fi
  local dir; dir=$(debian_source "$spec" "$folder")
  [ -n "$dir" ] || { echo "apt-get source $spec failed" >&2; exit 1; }
  stamp=$(stamp_of "$name" "$(basename "$dir")" "$stamps" "$@")
  if [ "$(cat "$stamps/$name" 2>/dev/null)" = "$stamp" ]; then
    echo "== $name: cached ($(basename "$dir"))"
    return
  fi
  echo "== $name: building $(basename "$dir")"
  local started=$SECONDS
  rm -f "$stamps/$name"
  "build_$name" "$dir"
  echo "$stamp" > "$stamps/$name"
  echo "$((SECONDS - started))" > "$stamps/$name.seconds"
}

# Counts the libraries that the stamps in FOLDER would leave alone: a stamp must match its recipe
# and source, and so must those of the libraries it is built on. Fails when apt cannot name
# every source version.
libraries_cached_in() { # stamps_folder
  local from=$1 count=0 entry name spec dependencies dependency folder ok
  local -A fresh=()
  for entry in "${libraries[@]}"; do
    read -r name spec dependencies <<<"$entry"
    folder=$(source_folder "$spec") || return 1
    ok=1
    for dependency in $dependencies; do [ -n "${fresh[$dependency]:-}" ] || ok=; done
    # shellcheck disable=SC2086
    if [ -n "$ok" ] && [ "$(cat "$from/$name" 2>/dev/null)" = "$(stamp_of "$name" "$folder" "$from" $dependencies)" ]; then
      fresh[$name]=1
      count=$((count + 1))
    fi
  done
  echo "$count"
}

# The folder a seed's cache was made in, as its toolchain file names it.
seed_origin() { # toolchain_file
  sed -n 's|^set(CMAKE_FIND_ROOT_PATH .* \(/[^ ]*\)/prefix .*|\1|p' "$1" | head -n 1
}

take_seed() {
  [ -f "$seed" ] || { echo "VELMORA_WINDOWS_CACHE_SEED names $seed, which is not a file" >&2; exit 1; }
  local sums; sums=$(dirname "$seed")/SHA256SUMS
  if [ -f "$sums" ]; then
    local want; want=$(awk -v f="$(basename "$seed")" '$2 == f || $2 == "*" f { print $1 }' "$sums")
    [ -n "$want" ] || { echo "$sums has no line for $(basename "$seed")" >&2; exit 1; }
    [ "$(sha256sum <"$seed" | cut -d' ' -f1)" = "$want" ] ||
      { echo "$seed does not match its digest in $sums" >&2; exit 1; }
    echo "== seed: $(basename "$seed") matches SHA256SUMS"
  fi
  local unpacked=$cache/seed-unpacked
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  if [ -n "$(find "$stamps" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null)" ]; then
    # A cache with stamps is replaced only by a seed that leaves more of it alone; when apt cannot
    # name the source versions there is no telling, and the cache stays.
    tar -I zstd -xf "$seed" -C "$unpacked" stamps
    local in_cache in_seed
    if ! in_cache=$(libraries_cached_in "$stamps") || ! in_seed=$(libraries_cached_in "$unpacked/stamps"); then
      echo "== seed: not taken (apt names no source versions to compare stamps with)"
      rm -rf "$unpacked"; return
    fi
    if [ "$in_seed" -le "$in_cache" ]; then
      echo "== seed: not taken (it would leave $in_seed of ${#libraries[@]} libraries alone, the cache $in_cache)"
      rm -rf "$unpacked"; return
    fi
    echo "== seed: taken (it leaves $in_seed of ${#libraries[@]} libraries alone, the cache $in_cache)"
    rm -rf "$unpacked" && mkdir -p "$unpacked"
  fi
  local started=$SECONDS
  tar -I zstd -xf "$seed" -C "$unpacked"
  if [ ! -f "$unpacked/toolchain.cmake" ] || [ ! -d "$unpacked/stamps" ] || [ ! -d "$unpacked/prefix" ]; then
    echo "$seed holds no toolchain file, stamps/ or prefix/: not a cache seed" >&2
    exit 1
  fi
  local origin; origin=$(seed_origin "$unpacked/toolchain.cmake")
  if [ -n "$origin" ] && [ "$origin" != "$cache" ]; then
    # CMake, pkg-config and qmake files name the folder the cache was built in. Binary files are
    # left alone: the folders baked into them (OpenSSL's engines, Qt's prefix) are looked up only
    # at run time, on the Windows machine, where this folder means nothing anyway.
    # shellcheck disable=SC2016
    grep -rlIF -- "$origin" "$unpacked" | FROM=$origin TO=$cache xargs -r -d '\n' perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g'
    echo "== seed: paths rewritten from $origin to $cache"
  fi
  # Stamps go first and come back last, so that an interrupted swap leaves a cache that
  # rebuilds (or takes the seed again) instead of one that trusts a half-replaced prefix.
  rm -rf "$stamps" "$prefix" "$qt" "$cache/work" "$cache/toolchain.cmake"
  mv "$unpacked/prefix" "$prefix"
  [ -d "$unpacked/qt" ] && mv "$unpacked/qt" "$qt"
  mv "$unpacked/toolchain.cmake" "$cache/toolchain.cmake"
  mv "$unpacked/stamps" "$stamps"
  rm -rf "$unpacked"
  echo "== seed: unpacked into $cache in $((SECONDS - started)) s"
}

build_bzip2() {
  local dir=$1 work=$cache/work/bzip2
  rm -rf "$work" && mkdir -p "$work" "$prefix/lib" "$prefix/include"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $target-gcc-posix -O2 -c "$dir/$f.c" -o "$work/$f.o"
  done
  $target-gcc-ar-posix rcs "$prefix/lib/libbz2.a" "$work"/*.o
  cp "$dir/bzlib.h" "$prefix/include/"
}

build_xz() {
  local dir=$1 work=$cache/work/xz
  rm -rf "$work"
  cmake -S "$dir" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work" --parallel "$jobs" --target liblzma >/dev/null
  cmake --install "$work" --component liblzma_Runtime >/dev/null
  cmake --install "$work" --component liblzma_Development >/dev/null
}

build_openssl() {
  local dir=$1 work=$cache/work/openssl
  rm -rf "$work" && cp -a "$dir" "$work"
  # The installer trusts only its embedded roots; the configuration folder is the usual
  # administrators-only place rather than this machine's build prefix.
  (cd "$work" && perl Configure mingw64 no-shared no-tests no-module --cross-compile-prefix=$target- \
      --prefix="$prefix" --libdir=lib "--openssldir=C:/Program Files/Common Files/SSL" >/dev/null &&
    make -j"$jobs" build_libs >/dev/null && make install_dev >/dev/null)
}

build_curl() {
  local dir=$1 work=$cache/work/curl
  rm -rf "$work"
  cmake -S "$dir" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  cmake --build "$work" --parallel "$jobs" >/dev/null
  cmake --install "$work" >/dev/null
}

build_libarchive() {
  local dir=$1 work=$cache/work/libarchive
  rm -rf "$work"
  # ZLIB_WINAPI_* answer a test CMake would otherwise try to run: Debian's MinGW zlib is
  # not a WINAPI build.
  cmake -S "$dir" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_CNG=ON -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT= >/dev/null
  cmake --build "$work" --parallel "$jobs" --target archive_static >/dev/null
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h" "$prefix/include/"
  # Only the static library is installed, under the name CMake's FindLibArchive looks for.
  cp "$work/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
}

build_isal() {
  local dir=$1 work=$cache/work/isal
  rm -rf "$work" && cp -a "$dir" "$work"
  # ISA-L's own makefile knows MinGW; its assembly is built with nasm.
  make -C "$work" -f Makefile.unx -j"$jobs" arch=mingw host_cpu=x86_64 AS=nasm CC=$target-gcc-posix \
    AR=$target-gcc-ar-posix lib >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include/isa-l"
  cp "$work/bin/isa-l.a" "$prefix/lib/libisal.a"
  cp "$work"/include/*.h "$prefix/include/isa-l/"
}

build_nlohmann_json() {
  # Header-only: the same headers as the Linux build, with a package file relative to the prefix.
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  cp -a /usr/include/nlohmann "$prefix/include/"
  cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

build_qtbase() {
  local dir=$1 work=$cache/work/qtbase
  rm -rf "$work" "$qt"
  # The smallest qtbase the pages need: Core, Gui and Widgets with the Windows platform and
  # style plugins; no OpenGL, networking, SQL, D-Bus or printing.
  cmake -S "$dir" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_androiddeployqt=OFF -DFEATURE_pkg_config=OFF -DFEATURE_zstd=OFF -DFEATURE_freetype=OFF \
    -DFEATURE_fontconfig=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite=OFF \
    -DFEATURE_directwrite3=OFF -DFEATURE_system_zlib=ON >/dev/null
  cmake --build "$work" --parallel "$jobs"  >/dev/null
  cmake --install "$work" >/dev/null
}

if [ "${1:-}" = --libraries-only ]; then shift; libraries_only=1; else libraries_only=; fi

# Each library: its name, its Debian source package, the libraries it is built on.
libraries=(
  "bzip2 bzip2"
  "xz xz-utils"
  "openssl openssl/bookworm-updates"
  "curl curl openssl"
  "libarchive libarchive bzip2 xz"
  "isal libisal"
  "nlohmann_json nlohmann-json3"
  "qtbase qt6-base"
)

install_packages
learn_source_folders
if [ -n "$seed" ]; then take_seed; fi
write_toolchain
for entry in "${libraries[@]}"; do
  # shellcheck disable=SC2086
  step $entry
done

echo "== what the cache holds (seconds its build took here; what it installed)"
lib=$prefix/lib
cost() { # name files...
  local name=$1; shift
  printf '   %-12s %6ss  %s\n' "$name" "$(cat "$stamps/$name.seconds" 2>/dev/null || echo '?')" "$(du -ch "$@" | tail -n 1 | cut -f1)"
}
cost bzip2 "$lib/libbz2.a"
cost xz "$lib/liblzma.a"
cost openssl "$lib/libssl.a" "$lib/libcrypto.a"
cost curl "$lib/libcurl.a"
cost libarchive "$lib/libarchive.a"
cost isal "$lib/libisal.a"
cost qtbase "$qt"
[ -n "$libraries_only" ] && exit 0

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$qt;$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DZLIB_LIBRARY=/usr/$target/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$target/include \
  -DBUILD_TESTING=OFF -DVELMORA_STATIC_WINDOWS=ON "$@"
cmake --build "$out" --parallel "$jobs" --target velmora-installer
exe=$out/installer/velmora-installer.exe
$target-strip "$exe"
if grep -q '^VELMORA_ISAL_LIBRARY:FILEPATH=.*NOTFOUND' "$out/CMakeCache.txt"; then inflater=zlib; else inflater=ISA-L; fi
echo "built $exe ($(du -h "$exe" | cut -f1); tar.gz inflated with $inflater)"
