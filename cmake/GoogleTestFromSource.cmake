# GoogleTest for a cross-build, where no system package fits: built from the
# sources that the Debian package googletest installs, under the same target
# names as the native package (GTest::gtest, GTest::gtest_main, GTest::gmock,
# GTest::gmock_main).
include_guard(GLOBAL)

set(TAMSEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${TAMSEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${TAMSEL_GOOGLETEST_SOURCE_DIR}: "
                      "install the googletest package")
endif()

# Like the package's own config, this makes Threads::Threads known where it is
# included.
find_package(Threads REQUIRED)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TAMSEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  # Its own warnings are not ours to fix.
  target_compile_options(${target} PRIVATE -w)
  if(NOT TARGET GTest::${target})  # recent GoogleTest names them itself
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
