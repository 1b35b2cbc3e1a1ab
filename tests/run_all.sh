#!/usr/bin/env bash
# Builds the program twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), warnings as errors, and runs the tests in
# both builds. The package tests also build a Release from scratch.
# MEETVLAG_JOBS caps the parallel jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MEETVLAG_JOBS:-$(nproc)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEETVLAG_WERROR=ON
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEETVLAG_SANITIZE=ON \
  -DMEETVLAG_WERROR=ON
cmake --build build-sanitize -j "$jobs"

status=0
(cd build-sanitize && ctest --output-on-failure -j "$jobs" -L 'unit|device|e2e|fixture') || status=1
(cd build && ctest --output-on-failure -j "$jobs") || status=1
exit $status
