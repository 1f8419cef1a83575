#!/usr/bin/env bash
# installed_demo.sh BUILD: installs BUILD into a scratch prefix, then runs the
# installed gearwind's demo from a folder outside the build tree and checks
# that it rendered with the installed gauge.
set -euo pipefail
build=$1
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
echo "installed gearwind rendered the demo with $(ls "$scratch/prefix/lib/quav_gear_wind")"
