#!/usr/bin/env bash
# Sets up, builds the Release installation in build/Release/bin and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/Release -DCMAKE_BUILD_TYPE=Release -DTRX_BUILD_TESTS=OFF
cmake --build build/Release -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  exec xvfb-run -a build/Release/bin/trexavo "$@"
fi
exec build/Release/bin/trexavo "$@"
