#!/usr/bin/env bash
# Every test: installs what is missing, builds the native, sanitizer and
# Windows presets, and runs their suites (the Windows one under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
for preset in native sanitize win32; do
  echo "==> building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "==> checking format"
bash scripts/format.sh --check

status=0
for preset in native sanitize win32; do
  echo "==> testing $preset"
  ctest --preset "$preset" || status=1
done
exit $status
