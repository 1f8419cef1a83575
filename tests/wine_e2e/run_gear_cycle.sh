#!/usr/bin/env bash
# Plays one gear cycle through the Windows host with the real gauge module in
# real time, by the user's own script, with the sound device captured; then
# checks what was heard. Leaves everything in OUT_DIR: Sound/,
# snapshots.csv, expected.json, the run's report (host.txt), capture.wav and
# capture.txt (a per-window table of it).
#
# usage: run_gear_cycle.sh PLAY_WINDOWS.sh WIN32_BUILD OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
python3 "$here/gear_cycle.py" make "$out"
status=0
bash "$script" --no-build --win32-build "$build" --sounds "$out/Sound" \
  "$out/snapshots.csv" "$out/capture.wav" >"$out/host.txt" 2>&1 || status=$?
cat "$out/host.txt"
if [[ $status -ne 0 ]]; then
  echo "run_gear_cycle: the run exited with status $status" >&2
  exit 1
fi
python3 "$here/gear_cycle.py" check "$out"
