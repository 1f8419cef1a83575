#!/usr/bin/env bash
# Runs a Windows test program under Wine with a private prefix in the build
# tree: no display, no .NET or HTML runtime prompts, quiet log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-${QUAV_WINEPREFIX:-$here/../build/win32/wineprefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
exec "$here/../scripts/wine-env.sh" "$@"
