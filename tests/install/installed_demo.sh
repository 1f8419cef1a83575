#!/usr/bin/env bash
# installed_demo.sh BUILD WIN32BUILD: installs BUILD into a scratch prefix,
# then runs the installed gearwind's demo from a folder outside the build
# tree and checks that it rendered with the installed gauge; then installs
# into a simulator's folder with the Windows build installed beside it.
set -euo pipefail
build=$1
win32=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/gearwind"
test -f "$scratch/prefix/lib/quav_gear_wind/QUAV_Gear_Wind.gau"
cd "$scratch"
# No build tree on the library path: only the install's own RPATH can find
# the platform library.
env -u LD_LIBRARY_PATH "$scratch/prefix/bin/gearwind" demo out > demo.txt
grep -q '15 of 15 sound slots loaded' demo.txt
test -s out/overview_cycle.wav
"$scratch/prefix/bin/gaugehost" --help > /dev/null
# The copy beside the installed tool is the one it installs, not the build
# tree's: one byte more at its end tells them apart.
windows=$scratch/prefix/lib/quav_gear_wind/win32
if [[ ! -f $win32/QUAV_Gear_Wind.gau || ! -f $win32/QUAV_Gear_Recorder.gau ]]; then
  # The test command builds every preset first; by hand, say what is missing.
  echo "skipped: no Windows build of the gauges in $win32: build it first:" \
    "cmake --preset win32 && cmake --build --preset win32" >&2
  exit 77
fi
cmp "$windows/QUAV_Gear_Wind.gau" "$win32/QUAV_Gear_Wind.gau"
cmp "$windows/QUAV_Gear_Recorder.gau" "$win32/QUAV_Gear_Recorder.gau"
printf x >> "$windows/QUAV_Gear_Wind.gau"
mkdir -p FS98/Gauges FS98/Sound FS98/Aircraft/A320/Panel
printf '[Window00]\r\n' > FS98/Aircraft/A320/Panel/panel.cfg
env -u LD_LIBRARY_PATH "$scratch/prefix/bin/gearwind" install FS98 --aircraft A320 --recorder \
  > install.txt
cmp FS98/Gauges/QUAV_Gear_Wind.gau "$windows/QUAV_Gear_Wind.gau"
cmp FS98/Gauges/QUAV_Gear_Recorder.gau "$windows/QUAV_Gear_Recorder.gau"
grep -q 'gauge01=QUAV_Gear_Recorder, 0, 0' FS98/Aircraft/A320/Panel/panel.cfg
echo "installed gearwind rendered the demo with $(ls "$scratch/prefix/lib/quav_gear_wind")" \
  "and installed the Windows build beside it into a simulator's folder"
