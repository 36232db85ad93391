# Packages made with CPack from what `cmake --install` puts into the prefix:
#   Linux:   the Debian packages libtamsel0, libtamsel-dev and tamsel-tools
#            (TamselDebianPackages.cmake; configure with
#            -DCMAKE_INSTALL_PREFIX=/usr for them);
#   Windows: a zip per architecture, tamsel-<version>-win32.zip and
#            tamsel-<version>-win64.zip: whatever the install holds (DLL and
#            tools, import library, .def, header, CMake package, pkg-config
#            file, Wireshark plugin), the README and the licence; and an
#            installer per architecture with the same tree,
#            tamsel-<version>-win32-setup.exe and -win64-setup.exe (cpack -G
#            NSIS; the script is packaging/windows/NSIS.template.in).
# scripts/package builds them all.
set(TAMSEL_PACKAGE_MAINTAINER "Tamsel developers <developers@tamsel.invalid>"
    CACHE STRING "The packages' maintainer, name and address")

if(TAMSEL_PLATFORM STREQUAL "win32")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME COPYRIGHT.txt
          COMPONENT library)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT library)
endif()

set(CPACK_PACKAGE_NAME tamsel)
set(CPACK_PACKAGE_VENDOR "Tamsel developers")
set(CPACK_PACKAGE_CONTACT "${TAMSEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture of CCP and XCP traffic while it flows")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Only the product: the test copy and the tests are never installed.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Tamsel;ALL;/")

if(TAMSEL_PLATFORM STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tamsel-${PROJECT_VERSION}-${TAMSEL_WINDOWS_FLAVOUR})
  include(${CMAKE_CURRENT_LIST_DIR}/TamselWindowsInstaller.cmake)
else()
  set(CPACK_GENERATOR DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/TamselDebianPackages.cmake)
endif()

include(CPack)
