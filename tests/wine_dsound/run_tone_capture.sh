#!/usr/bin/env bash
# Plays the timed tones under Wine with the sound captured, then checks the
# capture. Leaves the capture and a per-window table of it in OUT_DIR.
#
# usage: run_tone_capture.sh WINE_RUNNER TONE_PLAYER OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=$1 player=$2 out=$3
mkdir -p "$out"
rm -f "$out/capture.wav" "$out/capture.txt"
QUAV_WINE_CAPTURE=$out/capture.wav "$runner" "$player"
python3 "$here/check_tone_capture.py" "$out/capture.wav" "$out/capture.txt"
