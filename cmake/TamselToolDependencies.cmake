# tamsel-monitor and tamsel-sim need CLI11, {fmt} and nlohmann-json. Where one is
# missing the tools are left out with one message naming it, and the library
# still builds. tamsel-tap needs standalone Asio as well; without it only the
# tap is left out.
#
# A MinGW cross-build has no packages of its own: all four are header-only
# ({fmt} with FMT_HEADER_ONLY), so it takes the build machine's headers, each
# through a folder of its own, so that no other header of the build machine
# (its C library's, say) can reach the Windows build.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TAMSEL_HOST_INCLUDE_DIR /usr/include CACHE PATH
      "Where the build machine keeps the headers of CLI11, {fmt}, nlohmann-json and Asio")
  set(tamsel_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  set(tamsel_missing_tool_packages)
  foreach(entry "CLI;CLI11 (Debian: libcli11-dev)" "fmt;{fmt} (Debian: libfmt-dev)"
                "nlohmann;nlohmann-json (Debian: nlohmann-json3-dev)")
    list(GET entry 0 folder)
    list(GET entry 1 package)
    if(EXISTS ${TAMSEL_HOST_INCLUDE_DIR}/${folder})
      file(MAKE_DIRECTORY ${tamsel_host_headers}/${folder})
      file(REMOVE_RECURSE ${tamsel_host_headers}/${folder})
      file(CREATE_LINK ${TAMSEL_HOST_INCLUDE_DIR}/${folder} ${tamsel_host_headers}/${folder} SYMBOLIC)
    else()
      list(APPEND tamsel_missing_tool_packages "${package}")
    endif()
  endforeach()
  if(tamsel_missing_tool_packages)
    list(JOIN tamsel_missing_tool_packages ", " missing)
    message(WARNING "Tamsel: the Windows tools left out, missing ${missing} in ${TAMSEL_HOST_INCLUDE_DIR}. "
                    "The library builds without them; -DTAMSEL_BUILD_TOOLS=OFF silences this.")
    set(TAMSEL_BUILD_TOOLS OFF)
    return()
  endif()
  foreach(target CLI11::CLI11 fmt::fmt nlohmann_json::nlohmann_json)
    add_library(${target} INTERFACE IMPORTED)
    target_include_directories(${target} SYSTEM INTERFACE ${tamsel_host_headers})
  endforeach()
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
  if(EXISTS ${TAMSEL_HOST_INCLUDE_DIR}/asio.hpp)
    set(tamsel_asio_headers ${CMAKE_BINARY_DIR}/host-headers-asio)
    file(MAKE_DIRECTORY ${tamsel_asio_headers})
    file(REMOVE_RECURSE ${tamsel_asio_headers}/asio ${tamsel_asio_headers}/asio.hpp)
    file(CREATE_LINK ${TAMSEL_HOST_INCLUDE_DIR}/asio ${tamsel_asio_headers}/asio SYMBOLIC)
    file(CREATE_LINK ${TAMSEL_HOST_INCLUDE_DIR}/asio.hpp ${tamsel_asio_headers}/asio.hpp SYMBOLIC)
    set(TAMSEL_ASIO_INCLUDE_DIR ${tamsel_asio_headers})
    set(TAMSEL_BUILD_TAP ON)
  else()
    message(WARNING "Tamsel: tamsel-tap left out, missing Asio (Debian: libasio-dev) in ${TAMSEL_HOST_INCLUDE_DIR}.")
    set(TAMSEL_BUILD_TAP OFF)
  endif()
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
