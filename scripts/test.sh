#!/usr/bin/env bash
# Builds and runs every test: first under AddressSanitizer and
# UndefinedBehaviorSanitizer, then plain. Installs what the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
# build/ is configured as the play command has it, without -Werror, so that
# switching between the two recompiles nothing; a warning it prints still
# fails the tests here. The sanitizer build treats warnings as errors.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
bash scripts/build.sh 2>&1 | tee "$log"
if grep -q ': warning: ' "$log"; then
  echo "test.sh: the build of build/ printed warnings (above)" >&2
  exit 1
fi
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGRAVLOK_SANITIZE=ON -DGRAVLOK_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"
