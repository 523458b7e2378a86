#!/usr/bin/env bash
# Builds into build/: the door, the sysop tool and the tests, or with
# --programs (the play command's build) the door and the sysop tool only,
# installing no package that only the tests need. Extra arguments go to
# cmake.
#
# Both ways configure build/ with the same settings, so going from playing
# to testing and back recompiles nothing that did not change. Warnings never
# stop a sysop's build: the test command stops on them in its sanitizer
# build (-Werror) and in this build's output.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-}" = "--programs" ]; then
  shift
  bash scripts/setup.sh
  targets=(--target programs)
  # A tree of its own leaves the tests out, needing none of their packages;
  # a tree the tests were built in keeps them as they are.
  [ -f build/CMakeCache.txt ] || set -- -DGRAVLOK_TESTS=OFF "$@"
else
  bash scripts/setup.sh --tests
  set -- -DGRAVLOK_TESTS=ON "$@"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAVLOK_WERROR=OFF "$@" >/dev/null
cmake --build build -j"$(nproc)" "${targets[@]}"
