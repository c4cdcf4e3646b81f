#!/usr/bin/env bash
# Builds the current dsda-doom from the source archive in ../shared/engines/
# once per machine, outside the clone, and prints the folder that holds
# `dsda-doom` and `dsda-doom.wad`. The engine tests play the GL nodes in it.
#
# The cache folder is keyed by the archive's file name:
#   ${TARVEN_ENGINE_CACHE:-/var/cache/tarven/engines}/<archive name>/
# falling back to ${XDG_CACHE_HOME:-$HOME/.cache}/tarven/engines/ where that
# cannot be written. A folder that is there is complete: the build runs in a
# temporary folder beside it and is renamed into place only when it has
# made both files. A lock keeps two runs from building at once; the second
# waits and then finds the first one's build.
#
# Usage: scripts/build-engine.sh [ARCHIVE]   (TARVEN_ENGINE_JOBS=N: build jobs)
# Exit status 0 with the folder on standard output; 1 with a message when
# the archive is missing or the build fails (nothing is left in the cache).
set -euo pipefail
cd "$(dirname "$0")/.."

archive="${1:-}"
if [ -z "$archive" ]; then
  archive="$(ls ../shared/engines/dsda-doom-*.tar.* 2>/dev/null | sort | tail -1 || true)"
fi
if [ -z "$archive" ] || [ ! -f "$archive" ]; then
  echo "build-engine: no engine source archive (../shared/engines/dsda-doom-*.tar.*)" >&2
  exit 1
fi
archive="$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")"
key="$(basename "$archive")"

writable_root() {
  mkdir -p "$1" 2>/dev/null && [ -w "$1" ]
}
root="${TARVEN_ENGINE_CACHE:-/var/cache/tarven/engines}"
if ! writable_root "$root"; then
  root="${XDG_CACHE_HOME:-$HOME/.cache}/tarven/engines"
  if ! writable_root "$root"; then
    echo "build-engine: no writable cache folder (set TARVEN_ENGINE_CACHE)" >&2
    exit 1
  fi
fi
dest="$root/$key"

complete() { [ -x "$1/dsda-doom" ] && [ -f "$1/dsda-doom.wad" ]; }

if complete "$dest"; then
  echo "$dest"
  exit 0
fi

exec 9>"$root/.lock"
flock 9
if complete "$dest"; then  # built by the run that held the lock
  echo "$dest"
  exit 0
fi

work="$(mktemp -d "$root/.build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
jobs="${TARVEN_ENGINE_JOBS:-$(nproc)}"
log="$work/build.log"
echo "build-engine: building $key with $jobs jobs (log: $log)" >&2
start=$(date +%s)
if ! {
  mkdir "$work/src" "$work/build" "$work/out" &&
    tar -xf "$archive" -C "$work/src" --strip-components=1 &&
    cmake -S "$work/src/prboom2" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DENABLE_PACKAGING=OFF -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=OFF &&
    cmake --build "$work/build" -j "$jobs"
} >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "build-engine: the build of $key failed" >&2
  exit 1
fi
cp "$work/build/dsda-doom" "$work/build/dsda-doom.wad" "$work/out/"
complete "$work/out" || { echo "build-engine: the build made no dsda-doom and dsda-doom.wad" >&2; exit 1; }
printf '%s\n' "$key" >"$work/out/SOURCE"
rm -rf "$dest"
mv "$work/out" "$dest"
echo "build-engine: built in $(($(date +%s) - start)) s" >&2
echo "$dest"
