#!/usr/bin/env bash
# Builds the program twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the tests in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEETVLAG_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"

status=0
(cd build-sanitize && ctest --output-on-failure -j "$jobs" -L 'unit|device|e2e|fixture') || status=1
(cd build && ctest --output-on-failure -j "$jobs") || status=1
exit $status
