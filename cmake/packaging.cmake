# The packages: a Debian package of the program, its man page and its
# documents, and on Windows a zip of tarven.exe with the editor presets.
# `cpack` in a build folder makes the one its system takes.

# The editor presets name the program; on Windows it is tarven.exe.
set(TARVEN_UDB_PRESETS ${PROJECT_SOURCE_DIR}/contrib/udb/tarven.cfg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVEN_UDB_PRESETS} ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${TARVEN_UDB_PRESETS} presets)
string(REPLACE "program = \"tarven\";" "program = \"tarven.exe\";" windows_presets "${presets}")
if(windows_presets STREQUAL presets)
  message(FATAL_ERROR "contrib/udb/tarven.cfg declares no program = \"tarven\"; for the Windows presets to rename")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/windows/tarven.cfg "${windows_presets}")

# Debian's copyright file: the licence in its machine-readable form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: tarven\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The TARVEN developers\n"
  "License: Expat\n"
  " ${licence}\n")

if(WIN32)
  install(FILES README.md LICENSE contrib/slade/tarven.json ${PROJECT_BINARY_DIR}/windows/tarven.cfg DESTINATION .)
else()
  install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME tarven)
set(CPACK_PACKAGE_VENDOR "The TARVEN developers")
set(CPACK_PACKAGE_CONTACT "The TARVEN developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "node builder for Doom maps")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarven-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Builds the nodes (SEGS, SSECTORS, NODES), BLOCKMAP and REJECT of Doom maps,
byte for byte by exact rules; with presets for map editors. MIT licence.")
  # The architecture the program is built for, not the one cpack runs on.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  # A static program (the release's) needs nothing; otherwise the C library.
  if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
  endif()
endif()
include(CPack)
