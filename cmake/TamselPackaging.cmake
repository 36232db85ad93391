# Packages made with CPack from what `cmake --install` puts into the prefix:
#   Linux:   a Debian package, tamsel_<version>-1_<arch>.deb (library, header,
#            tools, CMake package and pkg-config file; configure with
#            -DCMAKE_INSTALL_PREFIX=/usr for it);
#   Windows: a zip per architecture, tamsel-<version>-win32.zip and
#            tamsel-<version>-win64.zip: whatever the install holds (DLL and
#            tools, import library, .def, header, CMake package, pkg-config
#            file, Wireshark plugin) and the README.
# scripts/package builds all three.
set(TAMSEL_PACKAGE_MAINTAINER "Tamsel developers <developers@tamsel.invalid>"
    CACHE STRING "The packages' maintainer, name and address")

set(tamsel_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tamsel)
if(TAMSEL_PLATFORM STREQUAL "win32")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME COPYRIGHT.txt
          COMPONENT library)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${tamsel_doc_dir}
          COMPONENT library)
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
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The summary above is the synopsis; this is the extended description (CPack
  # indents it and turns the empty line into a paragraph break).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tamsel is a small C library for watching CCP and XCP calibration traffic
live. Producer processes (master tools, slave simulators, gateways) hand
every packet they send or receive to libtamsel; a monitor switches capture
on and drains the records in order, each with its payload, type and a
millisecond timestamp. Producers and monitor meet in one shared-memory
capture area of the user.

This package holds the shared library, its header, the CMake package and
pkg-config file for linking it, the tools tamsel-monitor (the monitor,
writing text, JSON lines, CSV or pcapng), tamsel-tap (a forwarding tap that
logs any XCP-on-Ethernet master and slave) and tamsel-sim (a simulated XCP
and CCP session), and a Wireshark dissector for the monitor's captures.")
  # The library's directory is one that ldconfig caches: dpkg's trigger updates
  # the cache once per run instead of a call in every maintainer script.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
  # The changelog that Debian's policy asks for, gzipped without a time stamp
  # so that the package is the same whenever it is built.
  set(tamsel_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${tamsel_changelog} @ONLY)
  find_program(TAMSEL_GZIP gzip)
  if(TAMSEL_GZIP)
    execute_process(COMMAND ${TAMSEL_GZIP} -9 -n -f -k ${tamsel_changelog} RESULT_VARIABLE gzip_failed)
    if(NOT gzip_failed)
      install(FILES ${tamsel_changelog}.gz DESTINATION ${tamsel_doc_dir} COMPONENT library)
    endif()
  endif()
endif()

include(CPack)
