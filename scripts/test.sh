#!/usr/bin/env bash
# Every test: installs what is missing, builds the native, sanitizer,
# Windows and web presets, runs their suites (the Windows one under Wine,
# the web one in headless Chromium and Firefox), a short run of every fuzz
# target, and the format check. Ends with one line
# "N passed, N failed"; exits non-zero if anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

# How long each step took, printed before the closing line.
times=()
took() {
  times+=("$1 $((SECONDS - began)) s")
  began=$SECONDS
}
began=$SECONDS

bash scripts/setup.sh || exit 1
took setup

# The cores this process may use: nproc honours the affinity mask (taskset,
# a container's CPU set), so a run confined to two cores builds and tests
# two at a time.
cores=$(nproc)

# ctest's parallel level for a preset's suite. Each Windows test runs a Wine
# machine (its server and several processes) and the browser suite a
# Chromium of many processes, so those suites take a share of the cores.
ctest_jobs() {
  local share
  case $1 in
    win32) share=$((cores / 2)) ;;
    web) share=$((cores / 4)) ;;
    *) share=$cores ;;
  esac
  echo $((share > 0 ? share : 1))
}

passed=0
failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One preset after another, each on every core: side by side, four builds
# of that many compilers each would want more memory than a machine of ours
# has (a test's compile takes up to half a GiB).
presets=(native sanitize win32 web)
for preset in "${presets[@]}"; do
  echo "==> building $preset"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j "$cores" || exit 1
  took "build $preset"
done

# Adds one suite's outcome to the totals from ctest's closing line.
count_ctest() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    failed=$((failed + 1))
  fi
}

for preset in "${presets[@]}"; do
  jobs=$(ctest_jobs "$preset")
  echo "==> testing $preset ($jobs at a time)"
  before=$failed
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset.log"
  status=${PIPESTATUS[0]}
  count_ctest "$logs/$preset.log"
  # A run that failed without naming a failed test (a crash of ctest itself).
  if [[ $status -ne 0 && $failed -eq $before ]]; then failed=$((failed + 1)); fi
  took "test $preset"
done

echo "==> fuzzing each target for ${QUAV_FUZZ_SECONDS:-5} s"
if bash scripts/fuzz.sh "${QUAV_FUZZ_SECONDS:-5}"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
took fuzz

echo "==> checking format"
if bash scripts/format.sh --check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
took format

summary=$(printf '%s, ' "${times[@]}")
echo "==> times on $cores cores: ${summary%, }"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
