#!/usr/bin/env bash
# Builds TARVEN and runs it on the sample map that ships with the project.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${TARVEN_SKIP_DEPS:-}" = 1 ] || scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARVEN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target tarven >/dev/null
mkdir -p build/sample
./build/tarven samples/sample.wad build/sample/sample-built.wad | tr '\b' '\n' | grep -v '^[-/\\|]$' || true
ls -l build/sample/sample-built.wad
