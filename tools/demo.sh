#!/bin/sh
# Builds, starts vtsim on a new pseudo-terminal, runs `vtset PTY 9600 '?'` against it and
# stops vtsim again. Extra arguments replace the "9600 ?" (e.g. tools/demo.sh F '?' '#').
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vtset vtsim >/dev/null

out=$(mktemp)
build/vtsim >"$out" &
sim=$!
trap 'kill -TERM $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$out"' EXIT INT TERM
# The first line vtsim prints is the terminal it serves.
tries=0
while [ ! -s "$out" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
pty=$(head -n 1 "$out")
[ -n "$pty" ] || { echo "demo: vtsim did not start" >&2; exit 1; }

if [ $# -eq 0 ]; then set -- 9600 '?'; fi
build/vtset "$pty" "$@" </dev/null
