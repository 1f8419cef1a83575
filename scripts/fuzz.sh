#!/usr/bin/env bash
# Builds the fuzz targets with the fuzz preset (clang's libFuzzer, the
# address and undefined-behaviour sanitizers) and runs each one for SECONDS
# (default 10) from its seed corpus. With TARGET names, only those.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# The build goes into build/fuzz, or the folder QUAV_FUZZ_DIR names. The
# targets are declared in fuzz/CMakeLists.txt; this script runs whatever the
# build lists there. Each run keeps its corpus, its log and any crashing
# input in BUILD/runs/TARGET/.
#
# Exit status: 0 every target ran clean; 1 a target does not build or found
# a crash; 2 a usage mistake (SECONDS, an unknown TARGET) or no clang.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,14s/^# \{0,1\}//p' "$0"; }

if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  usage
  exit 0
fi
seconds=${1:-10}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
  echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds' (see fuzz.sh --help)" >&2
  exit 2
fi
shift || true
wanted=("$@")

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is not installed; scripts/setup.sh installs it" >&2
  exit 2
fi

out=${QUAV_FUZZ_DIR:-build/fuzz}
# Another preset's build tree would lose its cache to the change of compiler.
if [[ -f $out/CMakeCache.txt ]] && ! grep -q '^QUAV_FUZZ:BOOL=ON$' "$out/CMakeCache.txt"; then
  echo "fuzz.sh: $out holds a build tree that is not a fuzz build; name an empty or a fuzz" \
    "build folder in QUAV_FUZZ_DIR" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --preset fuzz -B "$out" >"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz.sh: could not configure the fuzz build in $out" >&2
  exit 1
fi
out=$(cd "$out" && pwd)

manifest=$out/fuzz/targets.txt
names=()
while IFS='|' read -r name _; do names+=("$name"); done <"$manifest"
for name in "${wanted[@]}"; do
  if [[ " ${names[*]} " != *" $name "* ]]; then
    echo "fuzz.sh: no fuzz target named '$name'; known: ${names[*]}" >&2
    exit 2
  fi
done

echo "==> building the fuzz targets in $out"
if ! cmake --build "$out" --target quav_fuzz; then
  echo "fuzz.sh: the fuzz targets do not build" >&2
  exit 1
fi

status=0
while IFS='|' read -r name program seed_program seed_folder dictionary; do
  if [[ ${#wanted[@]} -gt 0 && " ${wanted[*]} " != *" $name "* ]]; then continue; fi
  run=$out/runs/$name
  mkdir -p "$run/corpus"
  if [[ -n $seed_program ]]; then
    "$seed_program" "$run/corpus"
  fi
  if [[ -n $seed_folder ]]; then
    cp -r "$seed_folder"/. "$run/corpus"/
  fi
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$run/")
  if [[ -n $dictionary ]]; then options+=(-dict="$dictionary"); fi

  echo "==> running $name for ${seconds}s"
  if ! "$program" "${options[@]}" "$run/corpus" >"$run/fuzz.log" 2>&1; then
    tail -n 40 "$run/fuzz.log" >&2
    echo "fuzz.sh: $name failed; its log is $run/fuzz.log, the input that failed beside it" >&2
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$run/fuzz.log" || true
done <"$manifest"
exit $status
