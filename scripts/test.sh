#!/usr/bin/env bash
# Every test: unit tests (sanitized build), page tests, end-to-end tests of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
B=build-test

cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Debug -DVELDRAKE_SANITIZE=ON -DVELDRAKE_BENCH=OFF >/dev/null
cmake --build "$B" -j"$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
(cd "$B" && ctest --output-on-failure -j"$JOBS" --timeout 600)
