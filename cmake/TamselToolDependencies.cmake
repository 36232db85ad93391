# tamsel-monitor and tamsel-sim need CLI11, {fmt} and nlohmann-json. Where one is
# missing the tools are left out with one message naming it, and the library
# still builds. tamsel-tap needs standalone Asio as well; without it only the
# tap is left out. The MinGW cross-build has none of them, so Windows skips the tools.
if(WIN32)
  message(STATUS "Tamsel: tools are built for Linux only; this Windows build leaves them out")
  set(TAMSEL_BUILD_TOOLS OFF)
  return()
endif()

find_package(CLI11 CONFIG QUIET)
find_package(fmt QUIET)
find_package(nlohmann_json 3 QUIET)
set(tamsel_missing_tool_packages)
if(NOT CLI11_FOUND)
  list(APPEND tamsel_missing_tool_packages "CLI11 (Debian: libcli11-dev)")
endif()
if(NOT fmt_FOUND)
  list(APPEND tamsel_missing_tool_packages "{fmt} (Debian: libfmt-dev)")
endif()
if(NOT nlohmann_json_FOUND)
  list(APPEND tamsel_missing_tool_packages "nlohmann-json (Debian: nlohmann-json3-dev)")
endif()
if(tamsel_missing_tool_packages)
  list(JOIN tamsel_missing_tool_packages ", " missing)
  message(WARNING "Tamsel: tamsel-monitor and tamsel-sim left out, missing ${missing}. "
                  "The library builds without them; -DTAMSEL_BUILD_TOOLS=OFF silences this.")
  set(TAMSEL_BUILD_TOOLS OFF)
endif()

if(TAMSEL_BUILD_TOOLS)
  find_path(TAMSEL_ASIO_INCLUDE_DIR asio.hpp)
  if(TAMSEL_ASIO_INCLUDE_DIR)
    set(TAMSEL_BUILD_TAP ON)
  else()
    message(WARNING "Tamsel: tamsel-tap left out, missing Asio (Debian: libasio-dev). "
                    "tamsel-monitor, tamsel-sim and the library build without it.")
    set(TAMSEL_BUILD_TAP OFF)
  endif()
endif()
