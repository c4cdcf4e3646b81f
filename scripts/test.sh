#!/usr/bin/env bash
# Builds TARVEN and runs the whole test suite: an optimised build, then the
# same suite under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${TARVEN_SKIP_DEPS:-}" = 1 ] || scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/cross-check.sh  # aarch64 under qemu, Windows under wine: golden maps and geometry vectors

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# A minute of fuzzing the whole pipeline under ASan and UBSan; any finding fails the run.
scripts/fuzz.sh 60
