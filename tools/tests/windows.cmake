# The tools' tests for Windows, run under Wine: the unit tests, the tools as
# Windows processes (with a console of their own, for console control
# events; the extcap with the test in Wireshark's place), and the session
# that the Linux side holds against its own monitor and tshark. Paths that the programs see are Wine's (Z: is the build
# machine's root).
set(tamsel_wine_root "Z:")

add_executable(tamsel_tap_unit_tests tap/framing_test.cpp tap/session_capture_test.cpp)
target_link_libraries(tamsel_tap_unit_tests PRIVATE tamsel_tap_core GTest::gtest_main)
target_compile_options(tamsel_tap_unit_tests PRIVATE ${TAMSEL_TOOLS_WARNINGS})
add_test(NAME tools.tap.unit COMMAND tamsel_tap_unit_tests)

# The Windows backend's look at the capture area and its form of a path, on their own.
add_executable(tamsel_tools_windows_unit_tests windows/area_inspection_test.cpp windows/long_path_test.cpp)
target_link_libraries(tamsel_tools_windows_unit_tests PRIVATE tamsel_tools_os GTest::gtest_main)
target_compile_options(tamsel_tools_windows_unit_tests PRIVATE ${TAMSEL_TOOLS_WARNINGS})
add_test(NAME tools.windows.unit COMMAND tamsel_tools_windows_unit_tests)

add_executable(tamsel_tools_windows_tests
  windows/windows_tools.cpp
  windows/windows_monitor_test.cpp
  windows/windows_tap_test.cpp
  windows/windows_extcap_test.cpp
  windows/windows_session_export.cpp)
target_include_directories(tamsel_tools_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# Wireshark's side of the extcap's pipes comes from tools/extcap/tests.
target_link_libraries(tamsel_tools_windows_tests PRIVATE tamsel_tools_test_support tamsel_extcap_test_support
  GTest::gtest_main ws2_32)
target_compile_options(tamsel_tools_windows_tests PRIVATE ${TAMSEL_TOOLS_WARNINGS})
# It makes and reads files under paths longer than 260 characters, as the tools do.
tamsel_program_manifest(tamsel_tools_windows_tests)
set(tamsel_windows_session_dir ${CMAKE_BINARY_DIR}/windows-session)
target_compile_definitions(tamsel_tools_windows_tests PRIVATE
  TAMSEL_MONITOR_PATH="${tamsel_wine_root}$<TARGET_FILE:tamsel-monitor-test>"
  TAMSEL_SIM_PATH="${tamsel_wine_root}$<TARGET_FILE:tamsel-sim-test>"
  TAMSEL_TAP_PATH="${tamsel_wine_root}$<TARGET_FILE:tamsel-tap-test>"
  TAMSEL_TEST_PRODUCER_PATH="${tamsel_wine_root}$<TARGET_FILE:tamsel_tools_test_producer>"
  TAMSEL_REPLAY_PATH="${tamsel_wine_root}$<TARGET_FILE:tamsel_wireshark_replay>"
  TAMSEL_EXTCAP_PATH="${tamsel_wine_root}$<TARGET_FILE:tamsel-extcap-test>"
  TAMSEL_TOOLS_VERSION="${PROJECT_VERSION}"
  TAMSEL_TEST_AREA_NAME="tamsel-${TAMSEL_TEST_TAG}-mem-map-file"
  TAMSEL_TEST_LOCK_NAME="Tamsel-${TAMSEL_TEST_TAG}-mutex"
  TAMSEL_WINDOWS_SESSION_DIR="${tamsel_wine_root}${tamsel_windows_session_dir}")
add_dependencies(tamsel_tools_windows_tests tamsel-monitor-test tamsel-sim-test tamsel-tap-test tamsel-extcap-test
  tamsel_tools_test_producer tamsel_wireshark_replay)
set(tamsel_with_console ${CMAKE_CURRENT_SOURCE_DIR}/run_with_console.sh ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh
  $<TARGET_FILE:tamsel_tools_windows_tests>)
add_test(NAME tools.windows.processes COMMAND ${tamsel_with_console} --gtest_filter=-WindowsSession.*:InAFrenchLocale.*)
add_test(NAME tools.windows.session COMMAND ${tamsel_with_console} --gtest_filter=WindowsSession.*)
set_tests_properties(tools.windows.processes tools.windows.session PROPERTIES RESOURCE_LOCK tamsel_area TIMEOUT 600)
set_tests_properties(tools.windows.session PROPERTIES FIXTURES_SETUP windows_session)

# A Windows that speaks French, for the tests that the system's words reach the
# user in UTF-8: Wine takes its language and ANSI code page from the locale of
# its environment, and this one is made for the test alone (localedef, into the
# build tree; the sources come with Debian's locales package).
find_program(TAMSEL_LOCALEDEF localedef)
if(TAMSEL_LOCALEDEF AND EXISTS /usr/share/i18n/locales/fr_FR)
  set(tamsel_locales ${CMAKE_BINARY_DIR}/locales)
  add_test(NAME tools.windows.french_locale
    COMMAND ${CMAKE_COMMAND} -DLOCALEDEF=${TAMSEL_LOCALEDEF} -DDIR=${tamsel_locales} -DLOCALE=fr_FR -DCHARMAP=UTF-8
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_locale.cmake)
  set_tests_properties(tools.windows.french_locale PROPERTIES FIXTURES_SETUP tamsel_french_locale)
  add_test(NAME tools.windows.french COMMAND ${tamsel_with_console} --gtest_filter=InAFrenchLocale.*)
  set_tests_properties(tools.windows.french PROPERTIES
    ENVIRONMENT "LC_ALL=fr_FR.UTF-8;LOCPATH=${tamsel_locales}"
    FIXTURES_REQUIRED tamsel_french_locale RESOURCE_LOCK tamsel_area TIMEOUT 300)
else()
  message(WARNING "Tamsel: the tests in a French locale are left out: no localedef and fr_FR locale sources "
                  "(Debian: locales)")
endif()

# The same session on the Linux side: the Windows monitor's jsonl and csv equal
# the Linux monitor's for the same records, and its pcapng passes the
# dissector's check under tshark. The Linux programs come from a native build
# (scripts/stages/20-win32.sh builds them).
set(TAMSEL_NATIVE_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/default CACHE PATH
    "A native build of this tree (the default preset), for the Linux side of the Windows session check")
add_test(NAME tools.windows.same_on_linux
  COMMAND ${TAMSEL_NATIVE_BUILD_DIR}/tools/wireshark/tests/tamsel_windows_session_check ${tamsel_windows_session_dir})
set_tests_properties(tools.windows.same_on_linux PROPERTIES FIXTURES_REQUIRED windows_session TIMEOUT 300)

# Every program imports only Windows' own DLLs and the library of its kind.
add_test(NAME tools.windows.imports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
          "-DPROGRAMS=$<TARGET_FILE:tamsel-monitor>;$<TARGET_FILE:tamsel-sim>;$<TARGET_FILE:tamsel-tap>;$<TARGET_FILE:tamsel-extcap>"
          "-DTEST_PROGRAMS=$<TARGET_FILE:tamsel-monitor-test>;$<TARGET_FILE:tamsel-sim-test>;$<TARGET_FILE:tamsel-tap-test>;$<TARGET_FILE:tamsel-extcap-test>"
          -DLIBRARY=$<TARGET_FILE_NAME:tamsel> -DTEST_LIBRARY=$<TARGET_FILE_NAME:tamsel_test>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_imports.cmake)

# Every program carries the application manifest, read back as Windows reads it.
add_executable(tamsel_manifest_check windows/manifest_check.c)
target_compile_options(tamsel_manifest_check PRIVATE -Wall -Wextra ${TAMSEL_WERROR_FLAG})
set(tamsel_manifest_programs)
foreach(program tamsel-monitor tamsel-sim tamsel-tap tamsel-extcap tamsel-monitor-test tamsel-sim-test tamsel-tap-test
                tamsel-extcap-test tamsel_tools_windows_tests)
  list(APPEND tamsel_manifest_programs "${tamsel_wine_root}$<TARGET_FILE:${program}>")
endforeach()
add_test(NAME tools.windows.manifests COMMAND tamsel_manifest_check ${tamsel_manifest_programs})
