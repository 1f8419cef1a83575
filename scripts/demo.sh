#!/usr/bin/env bash
# The main job: builds the native module and tool, makes the demo sound
# set, renders the default scenario and says where the results are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
exec build/native/gearwind demo "${1:-out/demo}"
