#!/usr/bin/env bash
# Cross-builds tarven for Linux on aarch64 and for Windows on x86-64 and runs
# each build under its emulator (qemu-aarch64, wine): every golden map must
# give its output bytes and console bytes, and the geometry vectors must all
# match. Under wine also: non-ASCII file names, the replace of an existing
# output, and the exit statuses of the failures, each leaving no file behind.
# Compressed extended nodes (-x -z, -z past the classic limits, --all -x -z)
# must give the x86-64 build's output and console bytes.
#
# A missing cross compiler or emulator is reported and that platform skipped;
# under CI (CI=true), which installs them all, it is a failure.
#
#   scripts/cross-check.sh [aarch64] [windows]     (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
shared="$(cd .. && pwd)/shared"
golden="$shared/golden"
vectors="$shared/vectors/geometry.txt"
out="$root/build-cross"
jobs="${TARVEN_JOBS:-$(nproc)}"
[ "$jobs" -le 6 ] || jobs=6
failures=0
# No emulated run may hang the test command.
limit=(timeout 300)

say() { echo "cross-check: $*"; }
fail() {
  say "FAIL: $*"
  failures=$((failures + 1))
}

# True when every tool is on the PATH; otherwise skips (fails under CI).
have_tools() {
  local platform="$1" tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      if [ "${CI:-}" = true ]; then
        fail "$platform: $tool is not installed (scripts/install-deps.sh installs it)"
      else
        say "skipping $platform: $tool is not installed (scripts/install-deps.sh installs it)"
      fi
      return 1
    fi
  done
}

if [ ! -d "$golden" ] || [ ! -f "$vectors" ]; then
  if [ "${CI:-}" = true ]; then
    say "FAIL: $golden or $vectors is missing"
    exit 1
  fi
  say "skipping: $golden or $vectors is missing"
  exit 0
fi

# build NAME TOOLCHAIN: configures and builds tarven and the vector check,
# warnings as errors.
build() {
  local dir="$out/$1"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$2.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTARVEN_TESTS=OFF -DTARVEN_WERROR=ON >"$out/$1-configure.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" --target tarven tarven-vector-check >"$out/$1-build.log" 2>&1
}

# golden PLATFORM RUN...: RUN (the emulator and the built program) on every golden map.
golden() {
  local platform="$1" line
  shift
  if ! "$root/scripts/golden-check.sh" "$out/$platform-golden" "$@" >"$out/$platform-golden.log"; then
    while read -r line; do fail "$platform: $line"; done < <(grep -v '^golden: [0-9]* maps' "$out/$platform-golden.log")
  fi
  say "$platform: $(tail -1 "$out/$platform-golden.log")"
}

vector_check() {
  local platform="$1"
  shift
  if ! "$@" "$vectors" >"$out/$platform-vectors.log" 2>"$out/$platform-vectors.err"; then
    fail "$platform: geometry vectors: $(head -5 "$out/$platform-vectors.log")"
  else
    say "$platform: $(tr '\n' ';' <"$out/$platform-vectors.log")"
  fi
}

# expect PLATFORM LABEL STATUS FILES TEXT RUN...: RUN in a fresh folder that
# holds in.wad (the smallest golden map) and broken.wad; it must end with
# STATUS, print TEXT, and leave exactly FILES there.
expect() {
  local platform="$1" label="$2" status="$3" files="$4" text="$5" scratch got
  shift 5
  scratch="$out/$platform-status/${label// /-}"
  rm -rf "$scratch" && mkdir -p "$scratch"
  cp "$golden/synth-n00004-s01.wad" "$scratch/in.wad"
  printf 'PWAD\013\0\0' >"$scratch/broken.wad"
  got=0
  (cd "$scratch" && "$@" >console.log 2>console.err) || got=$?
  local left
  left="$(cd "$scratch" && ls | grep -v '^console\.\(log\|err\)$' | tr '\n' ' ')"
  if [ "$got" != "$status" ]; then
    fail "$platform: $label: exit status $got, expected $status ($scratch)"
  elif [ "$left" != "$files" ]; then
    fail "$platform: $label: left [$left], expected [$files] ($scratch)"
  elif ! grep -qF "$text" "$scratch/console.log"; then
    fail "$platform: $label: the console does not show \"$text\" ($scratch)"
  fi
}

# compressed_runs DIR RUN...: the compressed-nodes runs in a fresh DIR.
compressed_runs() {
  local dir="$1"
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$golden/freedoom2-MAP01.wad" "$dir/map.wad"
  cp "$out/past-limits.wad" "$dir/big.wad"
  (cd "$dir" && "$@" -x -z map.wad x.wad >x.log 2>&1 && "$@" -z big.wad big-z.wad >big.log 2>&1 &&
    "$@" --all -x -z map.wad all.wad >all.log 2>&1)
}

# The x86-64 build's bytes for the compressed-nodes runs, made once a run.
reference_made=""
compressed_reference() {
  [ -z "$reference_made" ] || return 0
  cmake -S . -B "$out/x86_64" -DCMAKE_BUILD_TYPE=Release -DTARVEN_TESTS=OFF -DTARVEN_WERROR=ON \
    >"$out/x86_64-configure.log" 2>&1 &&
    cmake --build "$out/x86_64" -j "$jobs" --target tarven tarven-mapgen >"$out/x86_64-build.log" 2>&1 &&
    "$out/x86_64/tarven-mapgen" --linedefs 45000 "$out/past-limits.wad" >/dev/null &&
    compressed_runs "$out/x86_64-compressed" "$out/x86_64/tarven" &&
    grep -q "Extended nodes (ZNOD)" "$out/x86_64-compressed/x.log" &&
    grep -q "Extended nodes (ZNOD)" "$out/x86_64-compressed/big.log" &&
    reference_made=yes
}

# compressed PLATFORM RUN...: RUN's compressed nodes against the x86-64 build's.
compressed() {
  local platform="$1" file
  shift
  if ! compressed_reference; then
    fail "$platform: the x86-64 reference for compressed nodes failed (see $out/x86_64-*.log)"
    return 0
  fi
  if ! compressed_runs "$out/$platform-compressed" "$@"; then
    fail "$platform: a compressed-nodes run failed ($out/$platform-compressed)"
    return 0
  fi
  local before="$failures"
  for file in x.wad x.log big-z.wad big.log all.wad all.log; do
    cmp -s "$out/x86_64-compressed/$file" "$out/$platform-compressed/$file" ||
      fail "$platform: compressed nodes: $file differs from the x86-64 build's ($out/$platform-compressed)"
  done
  [ "$failures" != "$before" ] || say "$platform: compressed nodes give the x86-64 build's bytes"
}

# le32 N: N as 4 little-endian bytes.
le32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) \
    $((($1 >> 24) & 255)))"
}
# wide_udmf FILE: a UDMF map spanning 65535 units, a pillar of walls 60000
# long in it: partitions past 16 bits, which go out as XGL3.
wide_udmf() {
  local text='namespace = "doom";' v s=0
  text+=' thing { x = 0; y = 0; type = 1; }'
  for v in -32768,-32768 -32768,32767 32767,32767 32767,-32768 -30000,-30000 30000,-29000 29000,30000 \
    100,100 100,300 300,300 300,100; do
    text+=" vertex { x = ${v%,*}; y = ${v#*,}; }"
  done
  for v in 0,1 1,2 2,3 3,0 4,5 5,6 6,4 7,8 8,9 9,10 10,7; do
    text+=" linedef { v1 = ${v%,*}; v2 = ${v#*,}; sidefront = $s; blocking = true; }"
    s=$((s + 1))
  done
  for s in 0 0 0 0 0 0 0 1 1 1 1; do text+=" sidedef { sector = $s; texturemiddle = \"STARTAN3\"; }"; done
  text+=' sector { texturefloor = "FLAT1"; textureceiling = "FLAT1"; }'
  text+=' sector { texturefloor = "FLAT1"; textureceiling = "FLAT1"; }'
  local size=${#text}  # ASCII: characters are bytes
  {
    printf 'PWAD' && le32 3 && le32 $((12 + size)) && printf '%s' "$text"
    le32 12 && le32 0 && printf 'MAP01\0\0\0'
    le32 12 && le32 "$size" && printf 'TEXTMAP\0'
    le32 $((12 + size)) && le32 0 && printf 'ENDMAP\0\0'
  } >"$1"
}

# GL nodes (-g): the same bytes as the native optimised build's (build-test,
# which scripts/test.sh builds first) on a few maps, and the ZNODES of UDMF
# maps (one converted, one past 16 bits).
gl_nodes() {
  local platform="$1" native="$root/build-test/tarven" map scratch
  shift
  if [ ! -x "$native" ]; then
    say "$platform: GL nodes not compared: $native is not built"
    return 0
  fi
  scratch="$out/$platform-gl"
  rm -rf "$scratch" && mkdir -p "$scratch"
  for map in synth-n01000-s28 freedoom2-MAP01 odd-leftonly; do
    cp "$golden/$map.wad" "$scratch/$map.wad"
    "$native" -q -g "$scratch/$map.wad" "$scratch/$map-native.wad" >/dev/null
    if ! (cd "$scratch" && "$@" -q -g "$map.wad" "$map-gl.wad" >/dev/null 2>&1); then
      fail "$platform: -g $map: the build failed ($scratch)"
    elif ! cmp -s "$scratch/$map-gl.wad" "$scratch/$map-native.wad"; then
      fail "$platform: -g $map: bytes differ from the native build's ($scratch)"
    fi
  done
  "$root/build-test/tarven-convert" --to udmf "$golden/freedoom2-MAP01.wad" "$scratch/udmf.wad" >/dev/null
  wide_udmf "$scratch/wide.wad"
  for map in udmf wide; do
    "$native" -q -z "$scratch/$map.wad" "$scratch/$map-native.wad" >/dev/null
    if ! (cd "$scratch" && "$@" -q -z "$map.wad" "$map-built.wad" >/dev/null 2>&1); then
      fail "$platform: UDMF $map: the build failed ($scratch)"
    elif ! cmp -s "$scratch/$map-built.wad" "$scratch/$map-native.wad"; then
      fail "$platform: UDMF $map: bytes differ from the native build's ($scratch)"
    fi
  done
  say "$platform: GL nodes of 3 maps and 2 UDMF maps compared with the native build's"
}

check_aarch64() {
  have_tools aarch64 aarch64-linux-gnu-g++ qemu-aarch64 || return 0
  if ! build aarch64 aarch64-linux-gnu; then
    fail "aarch64: build failed: $(grep -m3 'error' "$out"/aarch64-*.log)"
    return 0
  fi
  vector_check aarch64 "${limit[@]}" qemu-aarch64 "$out/aarch64/tarven-vector-check"
  golden aarch64 "${limit[@]}" qemu-aarch64 "$out/aarch64/tarven"
  compressed aarch64 "${limit[@]}" qemu-aarch64 "$out/aarch64/tarven"
  gl_nodes aarch64 "${limit[@]}" qemu-aarch64 "$out/aarch64/tarven"
}

check_windows() {
  have_tools windows x86_64-w64-mingw32-g++-posix wine || return 0
  if ! build windows x86_64-w64-mingw32; then
    fail "windows: build failed: $(grep -m3 'error' "$out"/windows-*.log)"
    return 0
  fi
  # A wine of our own, quiet, taking UTF-8 names from the command line, that
  # never offers to install its .NET or HTML runtimes.
  export WINEPREFIX="$out/wine" WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  local exe="$out/windows/tarven.exe"
  vector_check windows "${limit[@]}" wine "$out/windows/tarven-vector-check.exe"
  golden windows "${limit[@]}" wine "$exe"
  compressed windows "${limit[@]}" wine "$exe"
  gl_nodes windows "${limit[@]}" wine "$exe"

  expect windows "input that cannot be opened" 1 "broken.wad in.wad " \
    "Error: Cannot find WAD file nope.wad" "${limit[@]}" wine "$exe" nope.wad out.wad
  expect windows "output that cannot be opened" 1 "broken.wad in.wad " \
    "Error: Could not open output PWAD file nodir/out.wad" "${limit[@]}" wine "$exe" in.wad nodir/out.wad
  expect windows "output that is a directory" 1 "broken.wad in.wad " \
    "Error: Could not open output PWAD file out.wad" sh -c "mkdir out.wad && timeout 300 wine '$exe' in.wad out.wad; s=\$?; rmdir out.wad; exit \$s"
  expect windows "broken WAD" 5 "broken.wad in.wad " \
    "Program Error: *** " "${limit[@]}" wine "$exe" broken.wad out.wad

  # Names beyond ASCII, and an existing output replaced.
  local scratch="$out/windows-names"
  rm -rf "$scratch" && mkdir -p "$scratch"
  cp "$golden/synth-n00025-s12.wad" "$scratch/Карта.wad"
  echo old >"$scratch/Ausgabe ü.wad"
  local status=0
  (cd "$scratch" && "${limit[@]}" wine "$exe" "Карта.wad" "Ausgabe ü.wad" >console.log 2>console.err) || status=$?
  if [ "$status" != 0 ]; then
    fail "windows: non-ASCII names: exit status $status ($scratch)"
  elif ! cmp -s "$scratch/Ausgabe ü.wad" "$golden/synth-n00025-s12.out"; then
    fail "windows: non-ASCII names: output bytes differ ($scratch)"
  elif ! grep -q "Opened PWAD file : Карта.wad\." "$scratch/console.log" ||
    ! grep -q "saved PWAD as Ausgabe ü.wad$" "$scratch/console.log"; then
    fail "windows: non-ASCII names: console does not show them as given ($scratch)"
  elif [ "$(ls "$scratch" | wc -l)" != 4 ]; then
    fail "windows: non-ASCII names: files left: $(ls "$scratch" | tr '\n' ' ')"
  fi
  say "windows: exit statuses, non-ASCII names and replace checked"
  wineserver -k 2>/dev/null || true
}

mkdir -p "$out"
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(aarch64 windows)
for platform in "${platforms[@]}"; do
  case "$platform" in
    aarch64) check_aarch64 ;;
    windows) check_windows ;;
    *) fail "unknown platform $platform" ;;
  esac
done
if [ "$failures" -gt 0 ]; then
  say "$failures failure(s)"
  exit 1
fi
say "done"
