# zlib, for the compressed node lumps. Its static archive is linked on every
# platform: deflate's bytes depend on zlib's version, so each build carries
# the one it was made with instead of whatever the system loads at run time.
# (Debian: zlib1g-dev, zlib1g-dev:arm64 for aarch64, libz-mingw-w64-dev for
# Windows; scripts/install-deps.sh installs them.)
set(TARVEN_SAVED_LIBRARY_SUFFIXES ${CMAKE_FIND_LIBRARY_SUFFIXES})
set(CMAKE_FIND_LIBRARY_SUFFIXES ${CMAKE_STATIC_LIBRARY_SUFFIX})
find_package(ZLIB REQUIRED)
set(CMAKE_FIND_LIBRARY_SUFFIXES ${TARVEN_SAVED_LIBRARY_SUFFIXES})
