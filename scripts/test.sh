#!/usr/bin/env bash
# Builds TARVEN and runs the whole test suite, step by step:
#   1. installs what is missing (skipped with TARVEN_SKIP_DEPS=1)
#   1b. builds the current dsda-doom once per machine (scripts/build-engine.sh)
#   2. an optimised build, warnings as errors, and its tests (build-test/)
#   2b. the cross-built aarch64 and Windows programs under qemu and wine
#   2c. a clang build with the extended steps in integer arithmetic (build-clang-soft/)
#   3. the same suite under AddressSanitizer and UBSan (build-asan/)
#   4. a minute of fuzzing under ASan and UBSan (skipped with
#      TARVEN_SKIP_FUZZ=1, except under CI)
# Each build folder is configured here with every option it needs, so
# whatever another command left in it cannot turn tests off; a build
# without tests fails (ctest --no-tests=error). TARVEN_JOBS sets the
# parallel jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${TARVEN_JOBS:-$(nproc)}"
step() { printf '\n== %s\n' "$*"; }
ctest_all() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"
}

step "1. dependencies"
if [ "${TARVEN_SKIP_DEPS:-}" = 1 ]; then echo "skipped (TARVEN_SKIP_DEPS=1)"; else scripts/install-deps.sh; fi

step "1b. the current dsda-doom for the GL engine tests, built once per machine"
# Its folder reaches the tests through TARVEN_ENGINE_DIR; without the
# source archive they skip, except under CI.
if engine_dir="$(TARVEN_ENGINE_JOBS="$jobs" scripts/build-engine.sh)"; then
  export TARVEN_ENGINE_DIR="$engine_dir"
  echo "engine: $TARVEN_ENGINE_DIR"
elif [ "${CI:-}" = true ]; then
  exit 1
fi

step "2. optimised build and tests (build-test/)"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DTARVEN_TESTS=ON -DTARVEN_SANITIZE=OFF \
  -DTARVEN_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
ctest_all build-test

step "2b. aarch64 under qemu, Windows under wine: golden maps, geometry vectors (build-cross/)"
scripts/cross-check.sh

step "2c. clang, extended steps in integer arithmetic, and the same tests (build-clang-soft/)"
# The integer path must give the x87 path's bytes: the golden, identity and
# vector tests prove it here, on the other compiler as well.
CXX=clang++ cmake -S . -B build-clang-soft -DCMAKE_BUILD_TYPE=Release -DTARVEN_TESTS=ON \
  -DTARVEN_SOFT_EXTENDED=ON -DTARVEN_WERROR=ON >/dev/null
cmake --build build-clang-soft -j "$jobs"
ctest_all build-clang-soft

step "3. AddressSanitizer and UBSan build and tests (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEN_TESTS=ON -DTARVEN_SANITIZE=ON \
  -DTARVEN_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest_all build-asan

step "4. fuzzing, one minute (build-fuzz/)"
if [ "${TARVEN_SKIP_FUZZ:-}" = 1 ] && [ "${CI:-}" != true ]; then
  echo "skipped (TARVEN_SKIP_FUZZ=1)"
else
  TARVEN_WERROR=1 FUZZ_BUILD_JOBS="$jobs" scripts/fuzz.sh 60
fi

step "all tests passed"
