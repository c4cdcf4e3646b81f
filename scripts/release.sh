#!/usr/bin/env bash
# Builds the release programs, static and stripped, checks each on every
# golden map and on the geometry vectors (under qemu-aarch64 and wine where
# it is not a native program) and only then writes it to dist/:
#   dist/tarven-linux-x86_64
#   dist/tarven-linux-aarch64
#   dist/tarven-windows-x86_64.exe
# then packs the checked programs, by CPack in their build folders:
#   dist/tarven_VERSION_amd64.deb           (the first, with its man page)
#   dist/tarven-VERSION-windows-x86_64.zip  (the last, with the editor presets)
# and prints the SHA-256 sums of all five. Needs what
# scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
vectors="$(cd .. && pwd)/shared/vectors/geometry.txt"
work="$root/build-release"
jobs="${TARVEN_JOBS:-$(nproc)}"
[ "$jobs" -le 6 ] || jobs=6
mkdir -p "$work" dist
# Only programs that passed this run end up in dist/.
rm -f dist/tarven-linux-x86_64 dist/tarven-linux-aarch64 dist/tarven-windows-x86_64.exe dist/tarven_*.deb \
  dist/tarven-*-windows-x86_64.zip

for tool in g++ aarch64-linux-gnu-g++ qemu-aarch64 x86_64-w64-mingw32-g++-posix wine cpack dpkg-deb unzip; do
  command -v "$tool" >/dev/null || { echo "release: $tool is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -f "$vectors" ] || { echo "release: $vectors is missing"; exit 1; }
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# release NAME TOOLCHAIN|"" PROGRAM RUNNER...: build, check, then copy to dist/NAME.
release() {
  local name="$1" toolchain="$2" program="$3"
  shift 3
  local dir="$work/$name" args=()
  [ -z "$toolchain" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake")
  echo "release: building $name"
  cmake -S . -B "$dir" "${args[@]}" -DCMAKE_BUILD_TYPE=Release -DTARVEN_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS="-static -s" >"$dir.configure.log" 2>&1
  cmake --build "$dir" -j "$jobs" --target tarven tarven-vector-check >"$dir.build.log" 2>&1 ||
    { tail -20 "$dir.build.log"; echo "release: $name does not build"; exit 1; }
  local exe="${program##*.}"
  [ "$exe" = exe ] && exe=.exe || exe=""
  "$@" "$dir/tarven-vector-check$exe" "$vectors" >"$dir.vectors.log" 2>"$dir.vectors.err" ||
    { cat "$dir.vectors.log"; echo "release: $name fails the geometry vectors"; exit 1; }
  scripts/golden-check.sh "$dir-golden" "$@" "$dir/tarven$exe" ||
    { echo "release: $name fails the golden maps"; exit 1; }
  cp "$dir/tarven$exe" "dist/$program"
}

release linux-x86_64 "" tarven-linux-x86_64 env
release linux-aarch64 aarch64-linux-gnu tarven-linux-aarch64 qemu-aarch64
release windows-x86_64 x86_64-w64-mingw32 tarven-windows-x86_64.exe wine
wineserver -k 2>/dev/null || true

# package DIR GENERATOR: the package of the program checked in DIR, into dist/.
package() {
  local packages="$work/packages-$2"
  rm -rf "$packages"
  (cd "$1" && cpack -G "$2" -B "$packages") >"$packages.log" 2>&1 ||
    { tail -20 "$packages.log"; echo "release: cpack -G $2 fails in $1"; exit 1; }
  local made
  made="$(ls "$packages"/*.deb "$packages"/*.zip 2>/dev/null | head -1)"
  [ -n "$made" ] || { echo "release: cpack -G $2 made no package"; exit 1; }
  cp "$made" dist/
  basename "$made"
}
version="$(sed -n 's/^project(tarven VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$(package "$work/linux-x86_64" DEB)"
zip="$(package "$work/windows-x86_64" ZIP)"
[ "$deb" = "tarven_${version}_amd64.deb" ] || { echo "release: unexpected package name $deb"; exit 1; }
[ "$zip" = "tarven-${version}-windows-x86_64.zip" ] || { echo "release: unexpected package name $zip"; exit 1; }
# The packages hold the very programs checked above, and what they promise.
cmp <(dpkg-deb --fsys-tarfile "dist/$deb" | tar -xO ./usr/bin/tarven) dist/tarven-linux-x86_64 ||
  { echo "release: $deb holds another program"; exit 1; }
for f in ./usr/share/man/man6/tarven.6 ./usr/share/doc/tarven/README.md ./usr/share/doc/tarven/LICENSE \
  ./usr/share/doc/tarven/copyright; do
  dpkg-deb -c "dist/$deb" | grep -q " $f\$" || { echo "release: $deb lacks $f"; exit 1; }
done
cmp <(unzip -p "dist/$zip" tarven.exe) dist/tarven-windows-x86_64.exe ||
  { echo "release: $zip holds another program"; exit 1; }
for f in tarven.cfg tarven.json README.md LICENSE; do
  unzip -l "dist/$zip" "$f" >/dev/null || { echo "release: $zip lacks $f"; exit 1; }
done
unzip -p "dist/$zip" tarven.cfg | grep -q 'program = "tarven.exe";' ||
  { echo "release: the presets in $zip do not name tarven.exe"; exit 1; }

cd dist
sha256sum tarven-linux-x86_64 tarven-linux-aarch64 tarven-windows-x86_64.exe "$deb" "$zip"
