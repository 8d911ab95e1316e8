#!/bin/sh
# 32 pairs of vtset and vtsim downloading at once; the figures come from tools/load.py.
exec python3 "$(dirname "$0")/load.py" "$@"
