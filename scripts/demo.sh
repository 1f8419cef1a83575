#!/usr/bin/env bash
# The main job: builds the native module and tool, makes the demo sound
# set, renders the default scenario and says where the results are.
set -euo pipefail
cd "$(dirname "$0")/.."
# The demo builds the native preset only: the web build's libraries can wait.
bash scripts/setup.sh --without-web-libs
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
exec build/native/gearwind demo "${1:-out/demo}"
