#!/usr/bin/env bash
# Benchmarks: the C++ ones in bench/ (Release build) and the program's idle cost. Prints figures;
# nothing here passes or fails on time.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
B=build-bench
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release -DVELDRAKE_TESTS=OFF -DVELDRAKE_BENCH=ON >/dev/null
cmake --build "$B" -j"$JOBS"
for bench in "$B"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2 "$@"
done
for script in bench/*.sh bench/*.py; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  case "$script" in
    *.sh) bash "$script" "$B/veldrake" ;;
    *.py) /usr/bin/python3 "$script" "$B/veldrake" ;;
  esac
done
