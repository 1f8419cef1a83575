#!/usr/bin/env bash
# Builds every fuzz target below into build/fuzz/ (or $QUAV_FUZZ_DIR) with
# clang's libFuzzer and the address and undefined-behaviour sanitizers, then
# runs each one for SECONDS (default 10) from its seed corpus. Exits non-zero
# if a target does not build or finds a crash; the crashing input is left in
# the same folder.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# To add a target, add one line to TARGETS:
#   name | sources, space-separated | seeds
# where seeds is a .cpp program that writes seed files into the folder it is
# given, a folder whose files are copied, or empty for no seeds. Paths are
# relative to the project root. A dictionary NAME.dict beside the first
# source, if there is one, is handed to the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

standin="platform/posix/failures.cpp platform/posix/mmio.cpp platform/posix/global_memory.cpp"
readers="tools/scenario.cpp tools/snapshot_csv.cpp tools/text_input.cpp host/snapshots.cpp"

TARGETS=(
  "wav_reader_fuzz | sound/wav_reader_fuzz.cpp sound/wav_reader.cpp $standin | sound/wav_reader_fuzz_seeds.cpp"
  "scenario_fuzz | tools/scenario_fuzz.cpp $readers | tools/scenario_fuzz_seeds"
  "snapshot_csv_fuzz | tools/snapshot_csv_fuzz.cpp $readers | tools/snapshot_csv_fuzz_seeds"
)

seconds=${1:-10}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
  echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2
  exit 2
fi
shift || true
wanted=("$@")

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is not installed; scripts/setup.sh installs it" >&2
  exit 2
fi

out=${QUAV_FUZZ_DIR:-build/fuzz}
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -I. -Wall -Wextra -Werror -fno-omit-frame-pointer)
sanitize=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

status=0
found=0
for entry in "${TARGETS[@]}"; do
  IFS='|' read -r name sources seeds <<<"$entry"
  name=$(trim "$name")
  seeds=$(trim "$seeds")
  read -r -a source_list <<<"$sources"
  if [[ ${#wanted[@]} -gt 0 && ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  found=$((found + 1))

  echo "==> building $name"
  if ! clang++ "${flags[@]}" "${sanitize[@]}" "${source_list[@]}" -o "$out/$name"; then
    echo "fuzz.sh: $name does not build" >&2
    status=1
    continue
  fi

  corpus=$out/$name-corpus
  mkdir -p "$corpus"
  if [[ $seeds == *.cpp ]]; then
    clang++ "${flags[@]}" "$seeds" -o "$out/$name-seeds"
    "$out/$name-seeds" "$corpus"
  elif [[ -n $seeds ]]; then
    cp -r "$seeds"/. "$corpus"/
  fi

  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-")
  dictionary=$(dirname "${source_list[0]}")/$name.dict
  if [[ -f $dictionary ]]; then options+=(-dict="$dictionary"); fi

  echo "==> running $name for ${seconds}s"
  if ! "$out/$name" "${options[@]}" "$corpus" >"$out/$name.log" 2>&1; then
    tail -n 40 "$out/$name.log" >&2
    echo "fuzz.sh: $name failed; its log is $out/$name.log" >&2
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$out/$name.log" || true
done

if [[ $found -eq 0 ]]; then
  echo "fuzz.sh: no target named ${wanted[*]}; known: $(printf '%s ' "${TARGETS[@]%%|*}")" >&2
  exit 2
fi
exit $status
