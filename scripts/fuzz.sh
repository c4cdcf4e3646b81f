#!/usr/bin/env bash
# Fuzzes the whole build pipeline with libFuzzer (clang, ASan + UBSan).
#
#   scripts/fuzz.sh SECONDS [JOBS]  build, then fuzz for SECONDS of wall time
#                                   with JOBS parallel processes (default 1);
#                                   exits non-zero on any finding (crash,
#                                   sanitizer report, leak, timeout, slow or
#                                   out-of-memory input)
#   scripts/fuzz.sh --build         build fuzz/out/fuzz_build only (in build-fuzz/,
#                                   with clang: CMake option TARVEN_FUZZ)
#   scripts/fuzz.sh --make-corpus   regenerate the seed corpus in fuzz/corpus/
#
# Everything the fuzzer writes (its growing corpus, the findings, the logs)
# goes to fuzz/out/, which git ignores. A finding that has been fixed is kept
# in fuzz/regressions/, which tests/broken_inputs_test.cpp replays and every
# fuzzing run starts from, with the seeds, so that a slow one shows again.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX="${FUZZ_CXX:-clang++}"
OUT="${FUZZ_OUT:-fuzz/out}"
BUILD="${FUZZ_BUILD:-build-fuzz}"
# Under the fuzzer's instrumentation the larger inputs take up to five
# seconds (a few hundred linedefs that split into 30,000 nodes): each is
# built twice (on several threads and on one), and threads that run the same
# code at once slow each other down (they share its tables). Twice that is
# slow; three times is the timeout.
SLOW_SECONDS="${FUZZ_SLOW_SECONDS:-10}"

# TARVEN_WERROR=1 in the environment makes any compiler warning an error.
build() {
  cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVEN_FUZZ=ON -DTARVEN_TESTS=OFF -DTARVEN_WERROR="${TARVEN_WERROR:-0}" >/dev/null
  cmake --build "$BUILD" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_build make_corpus >/dev/null
  mkdir -p "$OUT"
  cp "$BUILD/fuzz/fuzz_build" "$OUT/fuzz_build"
}

make_corpus() {
  build
  rm -rf fuzz/corpus
  "$BUILD/fuzz/make_corpus" fuzz/corpus
  echo "seed corpus: $(ls fuzz/corpus | wc -l) files, $(du -sk fuzz/corpus | cut -f1) KB"
}

case "${1:-}" in
  --build) build; exit 0 ;;
  --make-corpus) make_corpus; exit 0 ;;
  ''|-*) sed -n '2,15p' "$0"; exit 2 ;;
esac

seconds="$1"
jobs="${2:-1}"
build
mkdir -p "$OUT/corpus" "$OUT/findings"
stamp="$OUT/.started"
touch "$stamp"
opts=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=100000
      -report_slow_units="$SLOW_SECONDS" -artifact_prefix="$OUT/findings/" -print_final_stats=1)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
mode=()
# Fork mode goes on past a finding, so one run collects them all; the
# findings directory decides the outcome.
[ "$jobs" -gt 1 ] && mode=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
seeds=(fuzz/corpus)
[ -d fuzz/regressions ] && seeds+=(fuzz/regressions)
"$OUT/fuzz_build" "${opts[@]}" "${mode[@]}" "$OUT/corpus" "${seeds[@]}" >"$OUT/fuzz.log" 2>&1 || status=$?
grep -E 'Done [0-9]+ runs|INFO: fuzzed for|stat::|Slowest|==ERROR|SUMMARY|Test unit written' "$OUT/fuzz.log" || true
findings="$(find "$OUT/findings" -type f -newer "$stamp" | sort)"
if [ -n "$findings" ]; then
  echo "fuzz: findings (see $OUT/fuzz.log):"
  echo "$findings"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: the fuzzer ended with status $status (see $OUT/fuzz.log)"
  exit 1
fi
echo "fuzz: no findings in ${seconds}s"
