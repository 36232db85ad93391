# The Windows installer, one per architecture (cpack -G NSIS, from
# TamselPackaging.cmake): tamsel-<version>-<win32|win64>-setup.exe. The script
# it runs is packaging/windows/NSIS.template.in; here are the names and paths
# that CPack fills into it.

# The installer installs the zip's tree whole; what a user may leave out are
# the things it does outside that tree, which its own script offers.
set(CPACK_MONOLITHIC_INSTALL ON)
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/TamselCPackPerGenerator.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A warning of makensis (an unused function, a missing file) fails the package.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS -WX)
# One folder and one entry in Windows' list of programs for every version:
# installing another replaces the one there.
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tamsel)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tamsel)
set(CPACK_NSIS_CONTACT "${TAMSEL_PACKAGE_MAINTAINER}")
# The 32-bit installer, on 64-bit Windows, installs into Program Files (x86)
# and lists itself in the registry's 32-bit view, as 32-bit programs do; the
# 64-bit one into Program Files and the 64-bit view. Both can be installed.
if(TAMSEL_WINDOWS_FLAVOUR STREQUAL "win64")
  set(tamsel_bits 64)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_DEFINES "!define TAMSEL_WIN64")
else()
  set(tamsel_bits 32)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(CPACK_NSIS_DEFINES "")
endif()
# With the extcap the installer offers to copy it, with the DLL it loads, into
# the user's Wireshark extcap folder.
if(TARGET tamsel-extcap)
  string(APPEND CPACK_NSIS_DEFINES "\n!define TAMSEL_EXTCAP")
endif()
set(CPACK_NSIS_PACKAGE_NAME "Tamsel ${PROJECT_VERSION} (${tamsel_bits}-bit)")
set(CPACK_NSIS_DISPLAY_NAME "${CPACK_NSIS_PACKAGE_NAME}")
