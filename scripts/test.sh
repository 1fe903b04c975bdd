#!/usr/bin/env bash
# Sets up, builds a separate tree with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/Sanitize -DCMAKE_BUILD_TYPE=Debug -DTRX_SANITIZE=ON
cmake --build build/Sanitize -j"$(nproc)"
# The Release installation too, so the run command keeps building (optimised builds warn differently).
cmake -S . -B build/Release -DCMAKE_BUILD_TYPE=Release -DTRX_BUILD_TESTS=OFF
cmake --build build/Release -j"$(nproc)"
cd build/Sanitize
ctest --output-on-failure -j"$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))" "$@"
