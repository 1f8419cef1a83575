#!/usr/bin/env bash
# Runs the Windows host with the real gauge module over one gear cycle in
# real time, with the sound device captured, then checks what was heard.
# Leaves everything in OUT_DIR: Sound/, snapshots.csv, expected.json, the
# host's report, capture.wav and capture.txt (a per-window table of it).
#
# usage: run_gear_cycle.sh WINE_RUNNER GAUGEHOST.exe MODULE.gau OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=$1 gaugehost=$2 module=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
python3 "$here/gear_cycle.py" make "$out"
# The gauge lies beside its Sound folder, where the host is started.
cp "$module" "$out/QUAV_Gear_Wind.gau"
cd "$out"
status=0
QUAV_WINE_CAPTURE=$out/capture.wav "$runner" "$gaugehost" QUAV_Gear_Wind.gau snapshots.csv \
  >host.txt 2>&1 || status=$?
cat host.txt
if [[ $status -ne 0 ]]; then
  echo "run_gear_cycle: gaugehost exited with status $status" >&2
  exit 1
fi
python3 "$here/gear_cycle.py" check "$out"
