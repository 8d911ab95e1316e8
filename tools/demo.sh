#!/bin/sh
# A first run against a simulated unit: builds, starts vtsim serving an RFC 2217 port on
# 127.0.0.1 (with its modem lines DSR, CTS and DCD active, as a unit on a cable has them) and
# holding some data, runs vtset against it with the arguments (default: 9600 '?'), and stops
# vtsim again.
#
#   tools/demo.sh                     the status report
#   tools/demo.sh 9600 G              downloads the unit's data
#   printf 'x' | tools/demo.sh 9600 C   keys come from standard input, passed on to vtset
#   tools/demo.sh --pty 9600 '?'      on a pseudo-terminal instead: it has no modem lines, so
#                                     the run waits for DSR and CTS and shows the "Problem" box
#   tools/demo.sh --keep 9600 G       keeps the run's directory (and its Download.raw) and
#                                     says where it is
#
# vtset runs in a temporary directory of its own, never in the repository; without --keep
# the directory, and a download's Download.raw in it, is removed at the end.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
transport="--rfc2217 127.0.0.1:0"
keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --pty) transport="" ;;
    --keep) keep=1 ;;
    *) break ;;
  esac
  shift
done

# The first build takes a while and ninja's progress is hidden: say so, and how long it took.
if [ ! -x "$repo/build/vtset" ] || [ ! -x "$repo/build/vtsim" ]; then
  echo "demo: building vtset and vtsim in build/ (the first time takes a while)..." >&2
fi
start=$(date +%s)
cmake -S "$repo" -B "$repo/build" -G Ninja >/dev/null
cmake --build "$repo/build" --target vtset vtsim >/dev/null
took=$(($(date +%s) - start))
[ "$took" -lt 2 ] || echo "demo: built in ${took} s" >&2
if [ $# -eq 0 ]; then set -- 9600 '?'; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vtset-demo.XXXXXX")
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  if [ -n "$keep" ]; then
    rm -f "$work/vtsim.out" "$work/vtsim.err"
    echo "demo: the run's directory is kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck disable=SC2086  # the transport is two words or none
"$repo/build/vtsim" $transport --data-count 1024 >"$work/vtsim.out" 2>"$work/vtsim.err" </dev/null &
sim=$!
# The first line vtsim prints is the name to reach it by (rfc2217://... or the pty's path).
tries=0
while [ ! -s "$work/vtsim.out" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
port=$(head -n 1 "$work/vtsim.out")
[ -n "$port" ] || { echo "demo: vtsim did not start" >&2; cat "$work/vtsim.err" >&2; exit 1; }

cd "$work"
status=0
"$repo/build/vtset" "$port" "$@" || status=$?
exit $status
