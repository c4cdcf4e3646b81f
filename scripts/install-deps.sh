#!/usr/bin/env bash
# Installs what building, testing, fuzzing and the engine and cross-platform
# checks of TARVEN need (Debian packages). When everything is installed
# already it does nothing, so it also works offline.
set -euo pipefail

# zlib is installed for several architectures, so its native one is named.
native="$(dpkg --print-architecture)"
PACKAGES=(
  g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev  # build, tests, benchmarks
  "zlib1g-dev:$native"                                       # deflate, for compressed nodes
  clang                                                      # fuzzing (its runtime is added below)
  freedoom zdbsp glbsp                                       # real maps, builders to compare with
  dsda-doom xvfb                                             # loading the output in a game engine
  chocolate-doom xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0  # vanilla engine; Mesa's software OpenGL
  ninja-build pkg-config libsdl2-dev libsdl2-mixer-dev libsdl2-image-dev libzip-dev \
    libglu1-mesa-dev libsndfile1-dev libfluidsynth-dev libmad0-dev libvorbis-dev libportmidi-dev \
    libxmp-dev                                               # building the current dsda-doom (build-engine.sh)
  qemu-user g++-aarch64-linux-gnu zlib1g-dev:arm64           # the ARM64 build
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64  # the Windows build
  man-db                                                     # man -l on the packaged man page
)

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
in_archive() { [ -n "$(apt-cache show "$1" 2>/dev/null | head -1)" ]; }

# Major version of the clang the archive's (or the machine's) `clang` stands for.
clang_major() {
  local deps
  if installed clang; then
    deps="$(dpkg-query -W -f='${Depends}' clang)"
  else
    deps="$(apt-cache depends clang 2>/dev/null || true)"
  fi
  grep -oE 'clang-[0-9]+' <<<"$deps" | head -1 | cut -d- -f2 || true
}

# The sanitizer and libFuzzer runtime of clang N: its own package in newer
# archives, part of libclang-common-N-dev in older ones.
runtime_package() {
  if in_archive "libclang-rt-$1-dev" || ! in_archive "libclang-common-$1-dev"; then
    echo "libclang-rt-$1-dev"
  else
    echo "libclang-common-$1-dev"
  fi
}

runtime_installed() {
  local major
  major="$(clang_major)"
  [ -n "$major" ] || return 1
  installed "libclang-rt-$major-dev" && return 0
  # Without package lists nothing can be told apart: let the update decide.
  in_archive clang || return 1
  [ "$(runtime_package "$major")" != "libclang-rt-$major-dev" ] && installed "libclang-common-$major-dev"
}

missing=()
for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
if [ "${#missing[@]}" -eq 0 ] && runtime_installed; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The ARM64 build's zlib comes from Debian's multiarch archive.
if [ "$native" != arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
major="$(clang_major)"
if [ -z "$major" ]; then
  echo "install-deps: cannot tell which clang the archive has (apt-cache depends clang)" >&2
  exit 1
fi
runtime="$(runtime_package "$major")"
installed "$runtime" || missing+=("$runtime")
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
