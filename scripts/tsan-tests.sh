#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in build-tsan/ and runs the tests where many
# threads share containers (the coordination stress and multi-line tests by default;
# a gtest filter may be given instead). Not part of test.sh: the whole build takes long.
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-'CoordStress*:CoordLines*'}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DWINDRELLE_TSAN=ON -DWINDRELLE_WERROR=ON -DWINDRELLE_BENCH=OFF >/dev/null
cmake --build build-tsan -j2 --target windrelle_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build-tsan/windrelle_tests --gtest_filter="$filter"
