#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi

stamp=/var/tmp/quav-gear-wind-setup.v1
if [[ -f $stamp && -z ${FORCE_SETUP:-} ]]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  clang libclang-rt-14-dev clang-format \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-i686 mingw-w64-i686-dev \
  wine wine32:i386 \
  libcli11-dev libsndfile1-dev libcairo2-dev \
  sox libsox-fmt-all python3 python3-pefile \
  >/dev/null

$SUDO touch "$stamp"
