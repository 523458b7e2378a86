#!/usr/bin/env bash
# Builds the door and the sysop tool into build/ (and the tests). Extra
# arguments go to cmake; warnings stop the build only when the caller asks
# (the test command does).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAVLOK_WERROR=OFF "$@" >/dev/null
cmake --build build -j"$(nproc)"
