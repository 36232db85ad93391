# GoogleTest for the test suites: the system package natively, built from its
# sources for a cross-build. Without it the tests are left out with one message,
# and the library still builds.
if(CMAKE_CROSSCOMPILING AND WIN32)
  # No system GoogleTest for MinGW: built from the Debian source package.
  include(${CMAKE_CURRENT_LIST_DIR}/GoogleTestFromSource.cmake)
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(WARNING "Tamsel: tests left out, GoogleTest was not found (Debian: googletest, "
                    "libgtest-dev). -DTAMSEL_BUILD_TESTS=OFF silences this.")
    set(TAMSEL_BUILD_TESTS OFF)
  endif()
endif()
