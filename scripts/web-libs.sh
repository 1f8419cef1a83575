#!/usr/bin/env bash
# The C libraries the studio's engine links, built for WebAssembly: the same
# libraries as the native tool (libsndfile with FLAC, Ogg Vorbis and Opus,
# libsoxr, libebur128), so that the page reads takes, measures levels and
# fits sounds with the same code. Debian builds them for the machine, not
# for WebAssembly, so their source packages are fetched from the archive and
# suite of the machine's own apt sources, each file checked against the SHA-256 in
# web/third_party/sources.txt, and built with emscripten into
# build/web-deps/prefix, where the web preset finds them.
#
# The machine's apt configuration is left alone: apt reads a sources list,
# package lists and a cache of this script's own, all under build/web-deps.
# When the prefix was built from the same pins by the same script and
# compiler, nothing is done.
#
# A built prefix is also kept in the user's cache (QUAV_CACHE_DIR, by default
# ~/.cache/quav-gear-wind; empty to keep none), under the checksum of what it
# was built from, with the downloaded files: another clone of the project on
# the same machine copies it from there instead of building it again.
#
#   bash scripts/web-libs.sh      (scripts/setup.sh runs it)
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
pins=$root/web/third_party/sources.txt
deps=$root/build/web-deps
prefix=$deps/prefix
stamp=$prefix/.built-from
jobs=$(nproc)

say() { echo "web-libs: $*"; }
fail() {
  echo "web-libs: $*" >&2
  exit 1
}

for tool in emcc emcmake emconfigure emmake apt-get dpkg-source patch sha256sum flock python3 cmake ninja; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/setup.sh, which installs it"
done

# What the prefix is built from: the pins, this script, the patches and the
# compiler. The web preset checks the files' lines too.
patches=$root/web/third_party/patches
wanted=$(
  cd "$root"
  sha256sum web/third_party/sources.txt scripts/web-libs.sh web/third_party/patches/*.patch
  emcc --version | sed -n 1p
)
built() { [[ -f $stamp ]] && [[ $(cat "$stamp") == "$wanted" ]]; }
built && exit 0

cache_root=${QUAV_CACHE_DIR-${XDG_CACHE_HOME:-$HOME/.cache}/quav-gear-wind}
if [[ -n $cache_root ]]; then
  cache=$cache_root/web-deps
  cached=$cache/$(echo "$wanted" | sha256sum | cut -c1-16)
fi

# The prefix from the cache, when one built from the same pins is there: a
# copy beside the prefix first, renamed into place, so that a copy cut short
# leaves no prefix that looks built.
from_cache() {
  [[ -n ${cached-} && -f $cached/prefix/.built-from ]] || return 1
  [[ $(cat "$cached/prefix/.built-from") == "$wanted" ]] || return 1
  rm -rf "$prefix.copy" "$prefix"
  cp -a "$cached/prefix" "$prefix.copy" && mv -T "$prefix.copy" "$prefix" || return 1
  built && say "copied from $cached"
}

# One run at a time (two test commands may set up at once): a run that waited
# finds the libraries built by the one before it.
mkdir -p "$deps"
exec 9>"$deps/.lock"
if ! flock --nonblock 9; then
  say "waiting for another run of web-libs.sh to finish"
  flock 9
fi
built && exit 0
from_cache && exit 0

# ---- Fetching -----------------------------------------------------------

# "name version" of every package the pins name.
mapfile -t packages < <(awk '!/^#/ && NF == 4 && !seen[$1]++ { print $1 " " $2 }' "$pins")
[[ ${#packages[@]} -gt 0 ]] || fail "$pins lists no package"

downloads=$deps/downloads
mkdir -p "$downloads"
# Files fetched for another clone are checked like fresh ones.
if [[ -n ${cache-} && -d $cache/downloads ]]; then cp -an "$cache/downloads/." "$downloads/" 2>/dev/null || true; fi

# True when every pinned file is in the downloads folder with its checksum.
pinned_files_present() {
  (cd "$downloads" && awk '!/^#/ && NF == 4 { print $4 "  " $3 }' "$pins" | sha256sum --check --quiet --strict >/dev/null 2>&1)
}

# The deb-src line for apt: the first archive and suite of the machine's
# own sources (deb822 in sources.list.d/debian.sources, or the first line of
# a one-line sources.list), with its key if it names one.
source_line() {
  python3 - <<'PY'
import os, re, sys

def deb822(path):
    stanzas, current, key = [], {}, None
    for raw in open(path, encoding="utf-8"):
        line = raw.rstrip("\n")
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                stanzas.append(current)
            current, key = {}, None
            continue
        if line[0] in " \t" and key:
            current[key] += "\n" + line.strip()
            continue
        key, _, value = line.partition(":")
        key = key.strip().lower()
        current[key] = value.strip()
    if current:
        stanzas.append(current)
    for s in stanzas:
        if s.get("enabled", "yes").lower() == "no" or "uris" not in s or "suites" not in s:
            continue
        if not {"deb", "deb-src"} & set(s.get("types", "").split()):
            continue
        uri, suite = s["uris"].split()[0], s["suites"].split()[0]
        key = s.get("signed-by", "")
        options = f"[signed-by={key}] " if key and "\n" not in key else ""
        return f"deb-src {options}{uri} {suite} main"
    return None

def one_line(path):
    for raw in open(path, encoding="utf-8"):
        m = re.match(r"\s*deb(?:-src)?\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)", raw)
        if m:
            return f"deb-src {m.group(1) or ''}{m.group(2)} {m.group(3)} main"
    return None

line = None
if os.path.exists("/etc/apt/sources.list.d/debian.sources"):
    line = deb822("/etc/apt/sources.list.d/debian.sources")
if line is None and os.path.exists("/etc/apt/sources.list"):
    line = one_line("/etc/apt/sources.list")
if line is None:
    sys.exit("found no Debian archive in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list")
print(line)
PY
}

if ! pinned_files_present; then
  apt_dir=$deps/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  line=$(source_line) || fail "cannot tell which Debian archive to fetch the sources from"
  echo "$line" >"$apt_dir/sources.list"
  # Downloads run as whoever runs this, into folders of its own.
  apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)")
  say "fetching the source packages' index ($line)"
  apt-get "${apt_options[@]}" -qq update || fail "apt-get update of $apt_dir/sources.list failed"
  releases=()
  for package in "${packages[@]}"; do
    read -r name version <<<"$package"
    if ! apt-cache "${apt_options[@]}" showsrc "$name" 2>/dev/null | grep -qxF "Version: $version"; then
      have=$(apt-cache "${apt_options[@]}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | tr '\n' ' ')
      fail "$name $version is not in the archive (it has: ${have:-none}); pin the one it has in $pins, with its files' SHA-256"
    fi
    releases+=("$name=$version")
  done
  say "fetching ${releases[*]}"
  (cd "$downloads" && apt-get "${apt_options[@]}" -qq source --download-only "${releases[@]}" >/dev/null) ||
    fail "apt-get source of ${releases[*]} failed"
  (cd "$downloads" && awk '!/^#/ && NF == 4 { print $4 "  " $3 }' "$pins" | sha256sum --check --quiet --strict) ||
    fail "a downloaded file does not have the SHA-256 that $pins gives it"
fi

# ---- Unpacking ---------------------------------------------------------------

# Each package afresh, with Debian's patches applied, as its binary package
# was built.
sources=$deps/src
rm -rf "$sources" "$deps/build" "$prefix"
mkdir -p "$sources" "$deps/build" "$prefix"
log=$deps/build/log.txt
: >"$log"
declare -A folder
for package in "${packages[@]}"; do
  read -r name version <<<"$package"
  dsc=$(awk -v n="$name" '!/^#/ && NF == 4 && $1 == n && $3 ~ /\.dsc$/ { print $3 }' "$pins")
  [[ -n $dsc ]] || fail "$pins gives no .dsc file for $name"
  upstream=${version#*:}
  upstream=${upstream%-*}
  folder[$name]=$sources/$name-$upstream
  # The checksums are checked above; the archive's signatures are apt's.
  dpkg-source --no-check -x "$downloads/$dsc" "${folder[$name]}" >>"$log" 2>&1 ||
    fail "cannot unpack $dsc (see $log)"
  # What WebAssembly needs beyond Debian's patches: web/third_party/patches/NAME-*.patch.
  for patch in "$patches/$name"-*.patch; do
    [[ -f $patch ]] || continue
    patch -d "${folder[$name]}" -p1 --forward --quiet <"$patch" >>"$log" 2>&1 ||
      fail "cannot apply $patch to $name $version (see $log)"
  done
done

# ---- Building ----------------------------------------------------------------

# Size checks and configure tests run their programs under node, which
# needs emscripten's JavaScript modules and must not take a wasm file's
# path for a URL.
export NODE_PATH=/usr/share/nodejs
export NODE_OPTIONS=--no-experimental-fetch
# Only the libraries built here, never the machine's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# Optimised, but without wasm SIMD: this clang vectorises libvorbis's
# decoder into wrong samples (up to half of full scale off) with it.
export CFLAGS="-O3"

cmake_build() {
  local name=$1
  shift
  say "building $name"
  {
    emcmake cmake -G Ninja -S "${folder[$name]}" -B "$deps/build/$name" -Wno-dev \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
      -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" &&
      cmake --build "$deps/build/$name" -j "$jobs" &&
      cmake --install "$deps/build/$name"
  } >>"$log" 2>&1 || fail "building $name failed (see $log)"
}

# libogg's size checks would run a program under node: the sizes are
# emscripten's, given.
ogg_sizes=()
for size in INT16:2 UINT16:2 U_INT16:2 INT32:4 UINT32:4 U_INT32:4 INT64:8 SHORT:2 INT:4 LONG:4 LONG_LONG:8; do
  ogg_sizes+=("-DHAVE_${size%%:*}_SIZE=TRUE" "-D${size%%:*}_SIZE=${size#*:}")
done
cmake_build libogg -DINSTALL_DOCS=OFF "${ogg_sizes[@]}"

# libFLAC only; the stack protector's guard does not exist in emscripten's
# C library.
cmake_build flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF \
  -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"

# Opus's release lacks a file its CMake build includes, so its own
# configure script builds it.
say "building opus"
mkdir -p "$deps/build/opus"
(cd "$deps/build/opus" &&
  emconfigure "${folder[opus]}/configure" --prefix="$prefix" --disable-shared --enable-static \
    --disable-doc --disable-extra-programs --disable-stack-protector --disable-hardening \
    --disable-rtcd --disable-intrinsics &&
  emmake make -j "$jobs" && make install) >>"$log" 2>&1 || fail "building opus failed (see $log)"

cmake_build libvorbis -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"

# MPEG needs mpg123 and LAME, which are not built here: the page reads no MP3.
cmake_build libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF \
  -DENABLE_MPEG=OFF -DENABLE_EXTERNAL_LIBS=ON -DINSTALL_MANPAGES=OFF

# libsoxr's SIMD engines are written for x86 and ARM, whose intrinsics
# emscripten only emulates in part: the page resamples with the scalar ones.
cmake_build libsoxr -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF \
  -DWITH_CR32S=OFF -DWITH_CR64S=OFF

cmake_build libebur128

# libsndfile decides what it reads from what it finds: FLAC, Vorbis and
# Opus must all have been found.
grep -q '^#define HAVE_EXTERNAL_XIPH_LIBS 1' "$deps/build/libsndfile/src/config.h" ||
  fail "libsndfile was built without FLAC, Ogg Vorbis and Opus (see $log)"
for library in libsndfile libFLAC libogg libvorbis libvorbisenc libopus libsoxr libebur128; do
  [[ -f $prefix/lib/$library.a ]] || fail "$prefix/lib/$library.a was not built (see $log)"
done

echo "$wanted" >"$stamp"
say "built into $prefix"

# Into the cache for the next clone: copied beside, renamed into place (a
# clone that got there first has put the same files there). A cache that
# cannot be written costs the next clone a build, nothing more.
if [[ -n ${cached-} && ! -d $cached ]]; then
  copy=$cached.copy-$$
  if mkdir -p "$cache/downloads" && cp -an "$downloads/." "$cache/downloads/" &&
    mkdir -p "$copy" && cp -a "$prefix" "$copy/prefix" && { mv -T "$copy" "$cached" 2>/dev/null || [[ -d $cached ]]; }; then
    rm -rf "$copy"
    say "kept a copy in $cached"
  else
    rm -rf "$copy"
    say "could not keep a copy in $cached; the next clone builds the libraries again"
  fi
fi
