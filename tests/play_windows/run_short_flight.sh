#!/usr/bin/env bash
# Plays a short flight through the user script with the Windows build under
# Wine, over an output that is there already (so --force must replace it),
# then listens to what the script wrote. Leaves everything in OUT_DIR:
# Sound/, flight.csv, played.wav and played.txt (a per-window table of it).
#
# usage: run_short_flight.sh PLAY_WINDOWS.sh WIN32_BUILD OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
python3 "$here/short_flight.py" make "$out"
echo "an older recording" >"$out/played.wav"
play=(bash "$script" --no-build --force --win32-build "$build" --sounds "$out/Sound"
  "$out/flight.csv" "$out/played.wav")

# Stopped while it plays: it says so, and the older recording stays as it was.
"${play[@]}" &
pid=$!
for _ in $(seq 100); do
  compgen -G "$out/.played.wav.*" >/dev/null && break
  sleep 0.1
done
sleep 1
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [[ $status -ne 130 || $(cat "$out/played.wav") != "an older recording" ]] ||
  compgen -G "$out/.played.wav.*" >/dev/null; then
  echo "run_short_flight: a stopped run ended with status $status (expected 130)," \
    "or changed played.wav, or left a partial recording" >&2
  exit 1
fi

"${play[@]}"
python3 "$here/short_flight.py" check "$out"
