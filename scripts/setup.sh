#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine.
# Safe to run again: when every package is already there it does nothing.
#
#   bash scripts/setup.sh [--without-web-libs]
#
# --without-web-libs leaves out the web build's C libraries (a few minutes'
# build the first time), for a run that builds only the native preset.
set -euo pipefail

web_libs=1
for argument in "$@"; do
  case $argument in
    --without-web-libs) web_libs=0 ;;
    *)
      echo "setup: unknown option $argument (the one option is --without-web-libs)" >&2
      exit 2
      ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
  libcli11-dev libsndfile1-dev libcairo2-dev nlohmann-json3-dev
  libsoxr-dev libebur128-dev ffmpeg
  sox libsox-fmt-all python3 python3-pefile
  # The studio's browser suite runs in both browsers.
  emscripten nodejs chromium firefox-esr
  # A sound server as a desktop has one, with the ALSA plugins it brings
  # (libasound2-plugins), so that every test runs beside their configuration;
  # Firefox plays its sound through it.
  pulseaudio
)

if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# Debian packages npm apart from nodejs; other builds of nodejs bring it.
command -v npm >/dev/null || missing+=(npm)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The studio page's zip library and the browser tests' driver, exactly as
# web/package-lock.json pins them; the driver drives the system's Chromium
# and downloads no browser of its own.
web=$(cd "$(dirname "$0")/../web" && pwd)
stamp=$web/node_modules/.installed-from-lock
if ! cmp -s "$web/package-lock.json" "$stamp" 2>/dev/null; then
  echo "setup: installing the npm packages of web/package-lock.json"
  (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$web/package-lock.json" "$stamp"
fi

# The web build's C libraries (libsndfile with FLAC, Ogg Vorbis and Opus,
# libsoxr, libebur128), which Debian has for this machine but not for
# WebAssembly: fetched as Debian source packages, pinned and checked, and
# built with emscripten into build/web-deps. Once built, this costs nothing.
if [[ $web_libs -eq 1 ]]; then bash "$(dirname "$0")/web-libs.sh"; fi
