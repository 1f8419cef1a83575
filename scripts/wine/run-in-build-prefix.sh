#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix of the build tree that
# holds it: the cross-compiling emulator CTest uses for every Windows test,
# and what scripts/play-windows.sh runs the shipped build with. The prefix is
# created once and shared by concurrent runs; no display, no .NET or HTML
# runtime prompts, quiet log. See run-headless.sh beside it for the sound
# device and QUAV_WINE_CAPTURE.
#
# usage: run-in-build-prefix.sh PROGRAM.exe [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The build tree is the nearest folder above the program that holds a
# CMakeCache.txt; a program outside any build tree uses the current one's, or
# the win32 preset's.
build_tree() {
  local dir
  for dir in "$@"; do
    dir=$(cd "$dir" 2>/dev/null && pwd) || continue
    while [[ $dir != / ]]; do
      if [[ -f $dir/CMakeCache.txt ]]; then
        echo "$dir"
        return
      fi
      dir=$(dirname "$dir")
    done
  done
  echo "$here/../../build/win32"
}

if [[ -z ${WINEPREFIX:-} && -z ${QUAV_WINEPREFIX:-} ]]; then
  QUAV_WINEPREFIX=$(build_tree "$(dirname "${1:-.}")" "$PWD")/wineprefix
fi
export WINEPREFIX=${WINEPREFIX:-$QUAV_WINEPREFIX}
export WINEDEBUG=${WINEDEBUG:--all}
# winemenubuilder only writes desktop menu entries: nothing a test needs.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
exec "$here/run-headless.sh" "$@"
