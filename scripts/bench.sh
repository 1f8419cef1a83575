#!/usr/bin/env bash
# The speed report: builds the native preset, runs the benchmarks (Google
# Benchmark, JSON output) and a long render against sox doing the same
# mixing, and prints one markdown table with the machine it ran on. The
# README's "Speed" section is this table.
#
#   scripts/bench.sh            # builds in build/native
#   QUAV_BENCH_BUILD=DIR scripts/bench.sh
#
# Exits non-zero if a build, a benchmark or a render fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUAV_BENCH_BUILD:-build/native}
for tool in cmake python3 sox taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench.sh: $tool is not installed; scripts/setup.sh installs it" >&2
    exit 2
  fi
done

echo "==> building the native preset in $build" >&2
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target gear_bench wav_reader_bench sound_bank_bench recorder_bench audio_write_bench gearwind \
  quav_gauge quav_recorder >/dev/null

work=$build/bench-run
rm -rf "$work"
mkdir -p "$work"

# Medians of a few repetitions; each benchmark on one core, like the gauge.
run_bench() {
  local name=$1 binary=$2
  echo "==> $name" >&2
  taskset -c 0 "$binary" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true >"$work/$name.json"
}
run_bench gear_bench "$build/gear/gear_bench"
run_bench wav_reader_bench "$build/sound/wav_reader_bench"
run_bench sound_bank_bench "$build/sound/sound_bank_bench"
run_bench recorder_bench "$build/gauge/recorder/recorder_bench"

echo "==> render against sox" >&2
python3 scripts/bench_table.py --build "$build" --work "$work"
