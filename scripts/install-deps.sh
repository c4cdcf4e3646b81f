#!/usr/bin/env bash
# Installs what building, testing and fuzzing TARVEN need (Debian packages).
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev \
  g++-aarch64-linux-gnu g++-mingw-w64-x86-64-posix qemu-user wine wine64 \
  clang libclang-rt-14-dev freedoom >/dev/null
