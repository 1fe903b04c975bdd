#!/usr/bin/env bash
# Converts the test clip with every choice of every shipped profile once (the other choices at
# their defaults) through the ffmpeg tool and checks each output with ffprobe. Slow, so it is not
# part of ctest. Usage: scripts/profile_sweep.sh [BUILD_DIR [PROFILE.xml,...]]
# (default build/Sanitize and every profile of the catalogue)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/Sanitize}
if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTRX_SANITIZE=ON
fi
cmake --build "$build" -j"$(nproc)" --target trx_app_tests trx_fixtures
QT_QPA_PLATFORM=offscreen TRX_PROFILE_SWEEP="${2:-1}" "$build/tests/trx_app_tests" \
  --gtest_filter='ShippedProfile.SweepEveryChoiceOnce'
