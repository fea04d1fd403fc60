#!/usr/bin/env bash
# Every test: unit tests (sanitized build), page tests, end-to-end tests of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
B=build-test

# Sample data service: the test build fetches from the local HTTPS service and trusts its test root.
tools/sample-data/make-certs.sh "$B/test-ca"
DATA_SERVICE=(-DVELDRAKE_SITE_HOST=localhost:47443 "-DVELDRAKE_EXTRA_CA=$PWD/$B/test-ca/ca.pem")

# Updates: the test build trusts a key made here (kept in the build folder, never committed; the update tests
# sign releases with its secret half) and checks a moment after start, then every 10 seconds; a download may
# take 15 seconds.
if [[ ! -s $B/update-key/update.pub ]]; then
    mkdir -p "$B/update-key"
    minisign -G -W -f -p "$B/update-key/update.pub" -s "$B/update-key/update.key" </dev/null >/dev/null
fi
UPDATES=("-DVELDRAKE_UPDATE_PUBKEY_FILE=$PWD/$B/update-key/update.pub" -DVELDRAKE_UPDATE_FIRST_DELAY=2
         -DVELDRAKE_UPDATE_INTERVAL=10 -DVELDRAKE_UPDATE_DOWNLOAD_DEADLINE=15)

cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Debug -DVELDRAKE_SANITIZE=ON -DVELDRAKE_BENCH=OFF "${DATA_SERVICE[@]}" \
    "${UPDATES[@]}" >/dev/null
cmake --build "$B" -j"$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
# End-to-end tests each run in namespaces of their own, so they run side by side; each runs once.
(cd "$B" && ctest --output-on-failure -j"$JOBS" --timeout 900)
