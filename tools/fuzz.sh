#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 30). New crashes are left in fuzz/findings/; every regression input in
# fuzz/corpus/NAME/ is replayed first. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVTSET_FUZZ=ON -DVTSET_BENCH=OFF -DVTSET_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target all >/dev/null
mkdir -p fuzz/findings
status=0
shopt -s nullglob
for bin in "$build"/fuzz/*_fuzz; do
  name=$(basename "$bin")
  corpus=fuzz/corpus/${name%_fuzz}
  work=$(mktemp -d)
  mkdir -p "$corpus"
  echo "== $name: ${secs}s"
  # The program takes SIGALRM as a signal that ends the run, so libFuzzer's per-input alarm
  # (-timeout) would halt every run it lands in; a stalled run is caught by the targets' own
  # virtual-time checks, and a target that spins is killed from outside.
  if ! timeout --signal=KILL $((secs + 300)) "$bin" -max_total_time="$secs" -timeout=0 \
       -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$PWD/fuzz/findings/$name-" "$work" "$PWD/$corpus" 2>"$work.log"; then
    status=1
    tail -n 40 "$work.log"
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work.log" || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
