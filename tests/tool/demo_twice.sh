#!/usr/bin/env bash
# scripts/demo.sh run twice into one folder, as a user runs it again: both
# runs pass, and the second leaves the same files as the first.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

listing() { (cd "$work/demo" && find . -type f -exec sha256sum {} + | sort); }

bash "$root/scripts/demo.sh" "$work/demo" >"$work/first.log"
listing >"$work/first.sum"
bash "$root/scripts/demo.sh" "$work/demo" >"$work/second.log"
listing >"$work/second.sum"

if ! cmp -s "$work/first.sum" "$work/second.sum"; then
  echo "the second demo left other files than the first:" >&2
  diff "$work/first.sum" "$work/second.sum" >&2 || true
  exit 1
fi
grep -q "15 of 15 sound slots loaded" "$work/second.log"
echo "demo.sh ran twice into $work/demo: $(wc -l <"$work/first.sum") files, the same both times"
