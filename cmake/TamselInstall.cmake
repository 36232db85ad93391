# What `cmake --install` puts into the prefix: the product library (never the
# test copy), its header, the tools, a CMake package (find_package(Tamsel) gives
# Tamsel::tamsel) and a pkg-config file. On Windows also the .def, from which an
# MSVC user makes an import library of their own.
include(CMakePackageConfigHelpers)

set(TAMSEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tamsel)

set_target_properties(tamsel PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/TamselDll/include/tamsel.h)
install(TARGETS tamsel EXPORT TamselTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TAMSEL_PLATFORM STREQUAL "win32")
  install(FILES ${TAMSEL_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME tamsel.def
          COMPONENT development)
endif()

install(EXPORT TamselTargets NAMESPACE Tamsel:: DESTINATION ${TAMSEL_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TamselConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TamselConfig.cmake
  INSTALL_DESTINATION ${TAMSEL_INSTALL_CMAKEDIR})
# 0.x: a new minor may change the interface, so only the same minor is compatible.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TamselConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TamselConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TamselConfigVersion.cmake
        DESTINATION ${TAMSEL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: paths relative to the file itself, so that the tree works wherever
# it is installed or unpacked (cmake --install --prefix, a package, a zip).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TAMSEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(TAMSEL_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tamsel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tamsel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tamsel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

if(TAMSEL_BUILD_TOOLS)
  install(TARGETS tamsel-monitor tamsel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT tools)
endif()
if(TARGET tamsel-tap)
  install(TARGETS tamsel-tap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# The Wireshark dissector is the same file for every platform. A build that
# makes none itself (a cross-build that cannot run the program that writes it)
# installs the one another build made, where it is told to (scripts/package).
set(TAMSEL_WIRESHARK_PLUGIN_FILE "" CACHE FILEPATH
    "A tamsel.lua made by another build, installed when this build makes none")
if(NOT TARGET tamsel-wireshark-plugin AND TAMSEL_WIRESHARK_PLUGIN_FILE)
  install(FILES ${TAMSEL_WIRESHARK_PLUGIN_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins
          COMPONENT tools)
endif()

# The README and the reference pages it links to (docs/*.md; the manual pages
# are built from docs/man/ apart), for the users of the tools: at the top of a
# Windows tree, beside the licence; in the tools' documentation folder
# otherwise. tamsel-extcap names docs/extcap.md as its help, found from where
# it lies (tools/extcap/CMakeLists.txt).
file(GLOB tamsel_doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
if(TAMSEL_PLATFORM STREQUAL "win32")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT development)
  install(FILES ${tamsel_doc_pages} DESTINATION docs COMPONENT development)
elseif(TARGET tamsel-monitor)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TAMSEL_TOOLS_DOC_DIR} COMPONENT tools)
  install(FILES ${tamsel_doc_pages} DESTINATION ${TAMSEL_TOOLS_DOC_DIR}/docs COMPONENT tools)
endif()
