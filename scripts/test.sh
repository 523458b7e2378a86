#!/usr/bin/env bash
# Builds and runs every test: once plain, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DGRAVLOK_WERROR=ON
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGRAVLOK_SANITIZE=ON -DGRAVLOK_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"
