#!/usr/bin/env bash
# Benchmarks: the C++ ones in bench/ and the whole program's figures, on a Release build made for the
# sample data service. Prints figures; nothing here passes or fails on time.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
B=build-bench
tools/sample-data/make-certs.sh "$B/test-ca"
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DVELDRAKE_TESTS=OFF -DVELDRAKE_BENCH=ON \
    -DVELDRAKE_SITE_HOST=localhost:47443 "-DVELDRAKE_EXTRA_CA=$PWD/$B/test-ca/ca.pem" >/dev/null
cmake --build "$B" -j"$JOBS"
echo "== embedded file serving"
"$B/bench/bench_assets" --benchmark_min_time=0.2
echo "== data command against jq"
"$B/bench/bench_data_command"
echo "== page replay cost"
node tests/page/render/bench.js
echo "== idle cost"
/usr/bin/python3 bench/idle.py "$B/veldrake"
echo "== peak native and page memory for a 50 MB cloud"
/usr/bin/python3 bench/data_memory.py "$B/veldrake" "$B/test-ca"
echo "== first wallpaper frame"
/usr/bin/python3 bench/first_frame.py "$B/veldrake" "$B/test-ca"
echo "== playing at fps 30, quality mid, against chromium: frames on screen, CPU per frame, PSS"
/usr/bin/python3 bench/playing.py "$B/veldrake" "$B/test-ca" "${BENCH_ROUNDS:-3}"
echo "== unseen wallpaper against chromium: covered, and under a full-screen window"
/usr/bin/python3 bench/covered.py "$B/veldrake" "$B/test-ca" "${BENCH_ROUNDS:-3}"
