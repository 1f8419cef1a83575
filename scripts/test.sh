#!/usr/bin/env bash
# Every test: installs what is missing, builds the native, sanitizer,
# Windows and web presets, runs their suites (the Windows one under Wine,
# the web one in headless Chromium and Firefox), a short run of every fuzz
# target, and the format check. Ends with one line
# "N passed, N failed"; exits non-zero if anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

jobs=$(nproc)
for preset in native sanitize win32 web; do
  echo "==> building $preset"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j "$jobs" || exit 1
done

passed=0
failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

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

for preset in native sanitize win32 web; do
  echo "==> testing $preset"
  before=$failed
  ctest --preset "$preset" 2>&1 | tee "$logs/$preset.log"
  status=${PIPESTATUS[0]}
  count_ctest "$logs/$preset.log"
  # A run that failed without naming a failed test (a crash of ctest itself).
  if [[ $status -ne 0 && $failed -eq $before ]]; then failed=$((failed + 1)); fi
done

echo "==> fuzzing each target for ${QUAV_FUZZ_SECONDS:-5} s"
if bash scripts/fuzz.sh "${QUAV_FUZZ_SECONDS:-5}"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "==> checking format"
if bash scripts/format.sh --check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
