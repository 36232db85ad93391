cmake_minimum_required(VERSION 3.25)
# Reads the import table of each Windows program and fails unless it imports
# only DLLs that every Windows has and the library of its build: LIBRARY for
# PROGRAMS, TEST_LIBRARY for TEST_PROGRAMS. The MinGW runtime (libgcc_s_*,
# libstdc++-6, libwinpthread-1) must not appear: it is linked in.
#   cmake -DOBJDUMP=... -DPROGRAMS=a.exe;b.exe -DTEST_PROGRAMS=... -DLIBRARY=tamsel.dll
#         -DTEST_LIBRARY=tamsel-test.dll -P check_imports.cmake
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll shell32.dll ws2_32.dll mswsock.dll
    winmm.dll)

function(check_program program library)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${program} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  set(imported)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    list(APPEND imported ${lower})
    if(NOT lower IN_LIST system_dlls AND NOT lower STREQUAL library)
      message(FATAL_ERROR "${program} imports ${name}: neither a Windows system DLL nor ${library}")
    endif()
  endforeach()
  if(NOT library IN_LIST imported)
    message(FATAL_ERROR "${program} does not import ${library} (imports: ${imported})")
  endif()
  get_filename_component(shown ${program} NAME)
  message(STATUS "${shown}: imports [${imported}]")
endfunction()

string(TOLOWER "${LIBRARY}" LIBRARY)
string(TOLOWER "${TEST_LIBRARY}" TEST_LIBRARY)
foreach(program IN LISTS PROGRAMS)
  check_program(${program} ${LIBRARY})
endforeach()
foreach(program IN LISTS TEST_PROGRAMS)
  check_program(${program} ${TEST_LIBRARY})
endforeach()
