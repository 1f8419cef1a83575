#!/usr/bin/env bash
# Plays a flight through the Windows build of the gauge under Wine and
# writes what Wine's DirectSound played to a WAV file. See --help.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
me=play-windows

usage() {
  cat <<'EOF'
usage: scripts/play-windows.sh [OPTIONS] FLIGHT OUT.wav

Runs the Windows build of the gauge, the very QUAV_Gear_Wind.gau you install
(build/win32/QUAV_Gear_Wind.gau, driven by build/win32/gaugehost.exe), under
Wine with Wine's own DirectSound, over FLIGHT, and writes what the sound
device played to OUT.wav (16-bit PCM at the device's rate, from the first
sample the device produced).

FLIGHT is a snapshot CSV (its first line: time,tick,airspeed,lever,position)
or a scenario file; a scenario is turned into snapshots first with
`build/native/gearwind snapshots`.

It runs in real time: a flight of 34 s takes 34 s, plus a few seconds for
Wine to start (and about a minute the first time, to make the Wine prefix in
the build folder).

Options:
  --sounds DIR         the Sound folder to play, as the simulator's (default:
                       the demo set, made afresh with `gearwind sounds`)
  --force              replace OUT.wav if it exists
  --no-build           use the builds as they are (by default the win32
                       preset is built first, and the native one when a
                       scenario or the demo sounds need gearwind)
  --win32-build DIR    the win32 build folder (default: build/win32)
  --native-build DIR   the native build folder (default: build/native)
  -h, --help           this text

Examples:
  scripts/play-windows.sh flight.csv flight.wav
  scripts/play-windows.sh --sounds ~/fs98/Sound tools/scenarios/overview_cycle.scn cycle.wav

Exit status: 0 OUT.wav written; 1 a build, Wine or the sound device failed,
or the host saw the module misbehave (OUT.wav is written then too, and the
faults are listed); 2 a usage mistake or bad input (a missing FLIGHT or
Sound folder, OUT.wav exists without --force, a flight the reader refuses).
EOF
}

fail() { # STATUS MESSAGE
  echo "$me: $2" >&2
  exit "$1"
}
usage_error() { fail 2 "$1 (see $me --help)"; }

sounds='' force=0 build=1
win32=$root/build/win32 native=$root/build/native
positional=()
while [[ $# -gt 0 ]]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --force) force=1 ;;
    --no-build) build=0 ;;
    --sounds | --win32-build | --native-build)
      [[ $# -ge 2 && -n $2 ]] || usage_error "$1 needs a folder"
      case $1 in
        --sounds) sounds=$2 ;;
        --win32-build) win32=$2 ;;
        --native-build) native=$2 ;;
      esac
      shift
      ;;
    --) shift; positional+=("$@"); break ;;
    -?*) usage_error "unknown option '$1'" ;;
    *) positional+=("$1") ;;
  esac
  shift
done
[[ ${#positional[@]} -eq 2 ]] ||
  usage_error "expected FLIGHT and OUT.wav, got ${#positional[@]} argument(s)"
flight=${positional[0]} out=${positional[1]}
# Interrupted, it leaves nothing of its own behind (see clean_up) and exits 130.
trap 'exit 130' INT TERM HUP

# ---- what was given ---------------------------------------------------------

[[ -e $flight ]] || fail 2 "$flight: no such file (FLIGHT is a snapshot CSV or a scenario)"
# A pipe or a device would be read by the first look and gone for the host.
[[ -f $flight ]] || fail 2 "$flight: not a regular file (FLIGHT is a snapshot CSV or a scenario)"
[[ -r $flight ]] || fail 2 "$flight: cannot be read"
if [[ -n $sounds ]]; then
  [[ -d $sounds ]] || fail 2 "--sounds $sounds: no such folder (give the folder that holds the gauge's WAV files)"
  sounds=$(cd "$sounds" && pwd)
fi

[[ $out == *.wav || $out == *.WAV ]] || usage_error "OUT.wav must end in .wav, not '$out'"
out_dir=$(dirname "$out")
[[ -d $out_dir ]] || fail 2 "$out: the folder $out_dir does not exist"
[[ -w $out_dir ]] || fail 2 "$out: the folder $out_dir cannot be written"
if [[ -e $out || -L $out ]]; then
  # Never in place of the flight, a sound of the folder being played, or
  # something that is not a plain file (a device, a pipe), whatever --force says.
  [[ $out -ef $flight ]] && fail 2 "$out is FLIGHT itself; choose another output"
  [[ -n $sounds && $(cd "$out_dir" && pwd) -ef $sounds ]] &&
    fail 2 "$out is a file of the Sound folder being played; choose another output"
  [[ -f $out && ! -L $out ]] || fail 2 "$out exists and is not a regular file; choose another output"
  [[ $force -eq 1 ]] || fail 2 "$out exists; give --force to replace it"
fi

# Only the header line tells the two forms apart; the readers check the rest.
IFS= read -r first_line <"$flight" || true
first_line=${first_line%$'\r'}
scenario=1
[[ $first_line == "time,tick,airspeed,lever,position" ]] && scenario=0
need_native=0
[[ $scenario -eq 1 || -z $sounds ]] && need_native=1

command -v wine >/dev/null || fail 1 "Wine is not installed; scripts/setup.sh installs it"

# Everything this script makes lies in its work folder, or (the recording
# being made) beside OUT under a name of its own; both go when it ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/quav-play.XXXXXX")
partial=
# shellcheck disable=SC2317  # run by the trap
clean_up() {
  rm -rf "$work"
  if [[ -n $partial ]]; then rm -f "$partial"; fi
}
trap clean_up EXIT

# ---- builds -------------------------------------------------------------------

# build_tree PRESET DIR TARGET...: configures DIR with PRESET if it holds no
# build yet, then builds the targets; quiet unless it fails.
build_tree() {
  local preset=$1 dir=$2 log=$work/build.log
  shift 2
  echo "$me: building $* in $dir" >&2
  if { [[ -f $dir/CMakeCache.txt ]] || (cd "$root" && cmake --preset "$preset" -B "$dir"); } \
    >"$log" 2>&1 && cmake --build "$dir" --target "$@" >>"$log" 2>&1; then
    return 0
  fi
  cat "$log" >&2
  fail 1 "could not build $* in $dir (the $preset preset; see above)"
}

if [[ $build -eq 1 ]]; then
  build_tree win32 "$win32" gaugehost quav_gauge
  if [[ $need_native -eq 1 ]]; then build_tree native "$native" gearwind; fi
fi
gearwind=$native/gearwind
if [[ $need_native -eq 1 && ! -x $gearwind ]]; then
  fail 1 "$gearwind is not built; it makes the demo sounds and reads scenarios (run without --no-build, or cmake --build --preset native)"
fi
# Until the tool can write snapshots, a scenario cannot be played here. A
# tool without the command answers its help with the help of the whole tool.
if [[ $scenario -eq 1 ]] && ! "$gearwind" snapshots --help 2>/dev/null | grep -q 'gearwind snapshots'; then
  fail 1 "$flight is a scenario, and $gearwind cannot turn it into snapshots (it has no 'snapshots' command); update and rebuild it, or give a snapshot CSV"
fi
for file in "$win32/gaugehost.exe" "$win32/QUAV_Gear_Wind.gau"; do
  [[ -f $file ]] || fail 1 "$file is not built (run without --no-build, or cmake --build --preset win32)"
done
win32=$(cd "$win32" && pwd)
host=$win32/gaugehost.exe module=$win32/QUAV_Gear_Wind.gau

# ---- the run folder: the gauge beside its Sound folder, and the flight ------

mkdir "$work/run"

if [[ -z $sounds ]]; then
  "$gearwind" sounds "$work/demo-sounds" >/dev/null || fail 1 "$gearwind could not make the demo sounds"
  sounds=$work/demo-sounds
fi
ln -s "$sounds" "$work/run/Sound"
cp "$module" "$work/run/QUAV_Gear_Wind.gau"

# The host names the flight in its messages: it keeps the user's file name.
name=$(basename "$flight")
[[ $name == Sound || $name == QUAV_Gear_Wind.gau ]] && name=flight.csv
if [[ $scenario -eq 1 ]]; then
  name=${name%.*}.csv
  status=0
  "$gearwind" snapshots "$flight" -o "$work/run/$name" || status=$?
  [[ $status -eq 0 ]] || fail "$((status == 2 ? 2 : 1))" "could not turn the scenario $flight into snapshots (see above)"
else
  ln -s "$(cd "$(dirname "$flight")" && pwd)/$(basename "$flight")" "$work/run/$name"
fi

# ---- play ---------------------------------------------------------------------

seconds=$(awk -F, 'NR > 1 && NF > 0 { if (!seen) { first = $1; seen = 1 } last = $1 }
                   END { if (seen) printf "%.1f", last - first }' "$work/run/$name")
[[ -d $win32/wineprefix ]] ||
  echo "$me: the first run makes the Wine prefix in $win32/wineprefix; that takes a minute" >&2
echo "$me: playing ${seconds:-?} s of flight in real time under Wine" >&2

# Written beside OUT under a name of its own, and moved into place whole.
partial=$(mktemp "$(cd "$out_dir" && pwd)/.$(basename "$out").XXXXXX")
chmod "$(printf '%o' $((0666 & ~$(umask))))" "$partial"
# The run gets a process group of its own, so that an interruption of this
# script (Ctrl-C, or a signal to it alone) reaches Wine, the host and the
# sound sink at once, and they clear up after themselves.
set -m
(cd "$work/run" && QUAV_WINE_CAPTURE=$partial exec "$root/scripts/wine/run-in-build-prefix.sh" \
  "$host" QUAV_Gear_Wind.gau "$name") &
run=$!
set +m
interrupted=0
trap 'interrupted=1; kill -TERM -- "-$run" 2>/dev/null || true' INT TERM HUP
status=0
wait "$run" || status=$?
# A signal ends the wait early; the run's own status comes when it has ended.
while kill -0 "$run" 2>/dev/null; do
  status=0
  wait "$run" || status=$?
done
[[ $interrupted -eq 0 ]] || fail 130 "interrupted; nothing written"

captured=0
[[ $(stat -c %s "$partial") -gt 44 ]] && captured=1
if [[ $status -eq 2 ]]; then
  fail 2 "the host refused the flight or the module (see above); nothing written"
fi
if [[ $captured -eq 0 ]]; then
  fail 1 "the run under Wine failed (status $status) before the sound device played anything; nothing written"
fi

if [[ $force -eq 1 ]]; then
  mv -f "$partial" "$out"
else
  mv -n "$partial" "$out"
  [[ -e $partial ]] && fail 2 "$out appeared while the flight played; nothing written over it"
fi
partial=

# A silent capture is no error (a flight may play nothing), but it is worth a word.
/usr/bin/env python3 - "$out" <<'EOF' || true
import array, sys, wave
with wave.open(sys.argv[1], "rb") as w:
    rate, channels, frames = w.getframerate(), w.getnchannels(), w.getnframes()
    samples = array.array("h", w.readframes(frames))
peak = max(max(samples, default=0), -min(samples, default=0))
print(f"play-windows: wrote {sys.argv[1]}: {frames / rate:.1f} s, {rate} Hz, {channels} channel(s)",
      file=sys.stderr)
if peak == 0:
    print("play-windows: note: it is silent throughout: the gauge played nothing in this flight "
          "(check the Sound folder with gearwind check DIR)", file=sys.stderr)
EOF

if [[ $status -eq 1 ]]; then
  fail 1 "the host saw the module misbehave, or the sound device failed (see above); what it played is in $out"
elif [[ $status -ne 0 ]]; then
  fail 1 "the run under Wine ended with status $status (see above); what it played is in $out"
fi
