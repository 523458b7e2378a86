#!/usr/bin/env bash
# Builds the door and the sysop tool, creates the demo world in demo/ on
# first use, and starts a local game there at this console.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --programs
if [ ! -f demo/map.dat ]; then
  ./build/gravlok-sysop init demo
fi
./build/gravlok-sysop dropfile demo --name "${GRAVLOK_NAME:-Sysop}" --port 0 --minutes "${GRAVLOK_MINUTES:-60}" --colour
cd demo
exec ../build/gravlok
