#!/usr/bin/env bash
# Runs a built tarven on every golden map and compares its output bytes and
# its console bytes (from the second line on: the first is the banner) with
# the expected ones, as ../shared/golden/README describes.
#
#   scripts/golden-check.sh WORKDIR COMMAND...
#
# COMMAND (an emulator and the program, or the program alone) is run as
# `COMMAND NAME.wad NAME.out` in WORKDIR/NAME, a fresh folder holding a copy
# of the map. Exit status 1 when any map differs.
set -euo pipefail
golden="$(cd "$(dirname "$0")/../.." && pwd)/shared/golden"
work="$1"
shift
failures=0
maps=0
for wad in "$golden"/*.wad; do
  name="$(basename "$wad" .wad)"
  scratch="$work/$name"
  rm -rf "$scratch" && mkdir -p "$scratch" && cp "$wad" "$scratch/"
  maps=$((maps + 1))
  status=0
  (cd "$scratch" && "$@" "$name.wad" "$name.out" >"$name.log" 2>"$name.err") || status=$?
  if [ "$status" != 0 ]; then
    echo "golden: $name: exit status $status ($scratch)"
  elif ! cmp -s "$scratch/$name.out" "$golden/$name.out"; then
    echo "golden: $name: output bytes differ ($scratch)"
  elif ! cmp -s <(tail -n +2 "$scratch/$name.log") <(tail -n +2 "$golden/$name.log"); then
    echo "golden: $name: console bytes differ ($scratch)"
  else
    continue
  fi
  failures=$((failures + 1))
done
if [ "$maps" = 0 ]; then
  echo "golden: no maps in $golden"
  exit 1
fi
echo "golden: $maps maps, $failures differ"
[ "$failures" = 0 ]
