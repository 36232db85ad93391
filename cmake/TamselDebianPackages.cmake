# The Debian packages, one per install component, as Debian's policy splits a
# library (configure with -DCMAKE_INSTALL_PREFIX=/usr for them):
#   libtamsel0     component library:     the shared object and its SONAME link;
#   libtamsel-dev  component development: header, the .so link, CMake package,
#                                         tamsel.pc, tamsel(3);
#   tamsel-tools   component tools:       the tools, their manual pages, the
#                                         Wireshark dissector and extcap, the
#                                         README and docs/.
# Every install rule names one of these components; a file in no component
# lands in no package (the install check's lists find it missing).
#
# lintian reports no error and no warning. Its informational tags left, and why:
#   hardening-no-bindnow, hardening-no-fortify-functions: the flags are the
#     build's own (CMake's Release), not dpkg-buildflags'; a distribution
#     building from source sets its flags through CMAKE_<LANG>_FLAGS.
#   binary-has-unneeded-section .comment: CPack strips with `strip`, which keeps
#     .comment (the compiler's version), harmless.
#   spare-manual-page tamsel-extcap.1.gz: Wireshark runs tamsel-extcap from its
#     extcap folder, not from PATH; the page says how, for the user who reads it.

# What every package carries in /usr/share/doc/<package>: the copyright file,
# the Debian changelog (made from CHANGELOG.md) and the upstream changelog, both
# gzipped without a name or time stamp so that the packages are the same
# whenever they are built. A plain install (any other prefix) has one
# share/doc/tamsel instead, with the licence and the changelog as they are.
# Which of the two, tamsel_debian_docs, is chosen in the top-level CMakeLists.txt.

set(tamsel_deb_components library development tools)
set(TAMSEL_DEB_LIBRARY_PACKAGE libtamsel${PROJECT_VERSION_MAJOR})
set(tamsel_deb_names ${TAMSEL_DEB_LIBRARY_PACKAGE} libtamsel-dev tamsel-tools)
set(tamsel_deb_version ${PROJECT_VERSION}-1)
if(NOT TAMSEL_BUILD_TOOLS)
  # No tools, no tamsel-tools.
  list(POP_BACK tamsel_deb_components)
  list(POP_BACK tamsel_deb_names)
endif()

if(tamsel_debian_docs)
  set(tamsel_debian_dir ${CMAKE_BINARY_DIR}/packaging)
  tamsel_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${tamsel_debian_dir}/changelog.Debian tamsel 1
                          "${TAMSEL_PACKAGE_MAINTAINER}" tamsel_changelog_version)
  configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${tamsel_debian_dir}/changelog COPYONLY)
  find_program(TAMSEL_GZIP gzip REQUIRED)
  foreach(changelog changelog.Debian changelog)
    execute_process(COMMAND ${TAMSEL_GZIP} -9 -n -f -k ${tamsel_debian_dir}/${changelog}
                    RESULT_VARIABLE gzip_failed)
    if(gzip_failed)
      message(FATAL_ERROR "gzip cannot compress ${tamsel_debian_dir}/${changelog}")
    endif()
  endforeach()
  foreach(component package IN ZIP_LISTS tamsel_deb_components tamsel_deb_names)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tamsel_debian_dir}/changelog.Debian.gz
                  ${tamsel_debian_dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tamsel COMPONENT library)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${tamsel_deb_components})
foreach(component package IN ZIP_LISTS tamsel_deb_components tamsel_deb_names)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE tamsel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# libtamsel0. CPack would add maintainer scripts that call ldconfig whenever it
# reads a package's shared objects (for its shlibs or its dependencies), so it
# reads none here: the package brings its own shlibs and symbols files, dpkg's
# ldconfig trigger refreshes the cache once per dpkg run, and the dependencies
# come from dpkg-shlibdeps run on the built library when CPack starts
# (TamselCPackOptions.cmake).
#
# A program built against this library needs at least the version from which
# the five calls have been as they are now: raise TAMSEL_INTERFACE_SINCE to the
# version that next changes them (a new call gets that version in the symbols
# file alone).
set(TAMSEL_INTERFACE_SINCE 0.1.0)
set(tamsel_lib_control ${CMAKE_BINARY_DIR}/packaging/${TAMSEL_DEB_LIBRARY_PACKAGE})
configure_file(${PROJECT_SOURCE_DIR}/packaging/shlibs.in ${tamsel_lib_control}/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/symbols.in ${tamsel_lib_control}/symbols @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/triggers ${tamsel_lib_control}/triggers COPYONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${tamsel_lib_control}/shlibs ${tamsel_lib_control}/symbols ${tamsel_lib_control}/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
"library for capturing CCP and XCP traffic while it flows
Tamsel is a small C library for watching CCP and XCP calibration traffic
live. Producer processes (master tools, slave simulators, gateways) hand
every packet they send or receive to libtamsel; a monitor switches capture
on and drains the records in order, each with its payload, type and a
millisecond timestamp. Producers and monitor meet in one shared-memory
capture area of the user.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TAMSEL_DEB_LIBRARY_PACKAGE} (= ${tamsel_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files for libtamsel, CCP and XCP traffic capture
Tamsel is a small C library for watching CCP and XCP calibration traffic
live: producers hand it every packet they send or receive, a monitor
drains the records in order.

This package holds what programs that log or drain traffic are built with:
the header tamsel.h, the link to the shared library, the CMake package
(find_package(Tamsel) gives Tamsel::tamsel), the pkg-config file tamsel.pc
and the manual page tamsel(3) of the five calls.")

# tamsel-tools: dpkg-shlibdeps finds libtamsel.so.0 in the build tree, which no
# installed package owns, so the dependency on the library is given here.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${TAMSEL_DEB_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "wireshark | tshark")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"tools for watching CCP and XCP traffic live with libtamsel
Tamsel is a small C library for watching CCP and XCP calibration traffic
live: producers hand it every packet they send or receive, a monitor
drains the records in order.

This package holds the tools: tamsel-monitor (the monitor, writing text,
JSON lines, CSV, pcapng or the CAN logs ASC, BLF and candump, and reading
its captures back), tamsel-tap (a forwarding tap that logs any
XCP-on-Ethernet master and slave) and tamsel-sim (a simulated XCP and CCP
session), their manual pages, a Wireshark dissector for the monitor's
captures and for XCP on Ethernet and CCP captured from real traffic, and
tamsel-extcap, which lists the capture area among Wireshark's capture
interfaces, so that Wireshark shows the records live as they are drained.")

# Read by cpack when it starts, after the build: the library's dependencies.
# And each package's description starts with a synopsis of its own, in front of
# which CPack would otherwise put the project's summary.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/TamselCPackOptions.cmake CONTENT
"if(CPACK_GENERATOR STREQUAL \"DEB\")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(work \"${CMAKE_BINARY_DIR}/packaging/shlibdeps\")
  file(MAKE_DIRECTORY \"\${work}/debian\")
  file(TOUCH \"\${work}/debian/control\")
  execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info -e \"$<TARGET_FILE:tamsel>\"
    WORKING_DIRECTORY \"\${work}\" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT out MATCHES \"^shlibs:Depends=\")
    message(FATAL_ERROR \"dpkg-shlibdeps cannot read the library's dependencies: \${error}\")
  endif()
  string(REGEX REPLACE \"^shlibs:Depends=\" \"\" CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS \"\${out}\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/TamselCPackOptions.cmake)
