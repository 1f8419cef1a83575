#!/usr/bin/env bash
# Prepares the Wine prefix named by WINEPREFIX on first use, then runs the
# given program in it.
set -euo pipefail
mkdir -p "$WINEPREFIX"
if [[ ! -f $WINEPREFIX/.quav-ready ]]; then
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  wineserver -w || true
  touch "$WINEPREFIX/.quav-ready"
fi
exec wine "$@"
