cmake_minimum_required(VERSION 3.25)
# Reads the export and import tables of the DLL and the symbols of its import
# library, and fails unless the DLL calls itself DLL_NAME, exports exactly the
# five calls under their plain names, depends on Windows' own DLLs only, and is
# built for MACHINE (x86: 32-bit, x64: 64-bit).
#   cmake -DOBJDUMP=... -DNM=... -DDLL=... -DDLL_NAME=tamsel.dll -DIMPORT_LIBRARY=... -DMACHINE=x86
#         -P check_dll_tables.cmake
set(expected AddComment AddXcpCommand CaptureOptions ClearBuffer GetXcpCommand)
# What objdump calls each image format, and how the import library names a cdecl
# call: 32-bit Windows decorates C names with one underscore, 64-bit does not.
if(MACHINE STREQUAL "x86")
  set(image_format pei-i386)
  set(import_prefix __imp__)
elseif(MACHINE STREQUAL "x64")
  set(image_format pei-x86-64)
  set(import_prefix __imp_)
else()
  message(FATAL_ERROR "MACHINE must be x86 or x64, not '${MACHINE}'")
endif()
# What every Windows has (advapi32 for the objects' security); the MinGW runtime
# (libgcc_s_*, libstdc++-6, libwinpthread-1) must not appear: it is linked in.
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll advapi32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(NOT dump MATCHES "file format ${image_format}\n")
  message(FATAL_ERROR "${DLL} is not a ${MACHINE} Windows image (${image_format})")
endif()

string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL DLL_NAME)
  message(FATAL_ERROR "the DLL calls itself '${CMAKE_MATCH_1}', not ${DLL_NAME}")
endif()

# The name table follows "[Ordinal/Name Pointer] Table", one "[ n] Name" a line.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start LESS 0)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 names_part)
string(REGEX REPLACE "\n\n.*" "" names_part "${names_part}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${names_part}")
set(exported)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  string(STRIP "${name}" name)
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports are [${exported}], expected exactly [${expected}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()
set(imported_dlls)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" imported "${line}")
  string(STRIP "${imported}" imported)
  list(APPEND imported_dlls "${imported}")
  string(TOLOWER "${imported}" imported_lower)
  if(NOT imported_lower IN_LIST system_dlls)
    message(FATAL_ERROR "${DLL_NAME} imports ${imported}, which is not a Windows system DLL")
  endif()
endforeach()

# The import library links MinGW users against the same five calls, and only them.
execute_process(COMMAND ${NM} ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${IMPORT_LIBRARY} failed")
endif()
string(REGEX MATCHALL "__imp_[A-Za-z0-9_@]+" imp_symbols "${symbols}")
list(REMOVE_DUPLICATES imp_symbols)
set(imported_calls)
foreach(symbol IN LISTS imp_symbols)
  string(REGEX REPLACE "^${import_prefix}" "" name "${symbol}")
  list(APPEND imported_calls "${name}")
endforeach()
list(SORT imported_calls)
if(NOT imported_calls STREQUAL expected)
  message(FATAL_ERROR "${IMPORT_LIBRARY} offers [${imported_calls}], expected [${expected}]")
endif()
message(STATUS "${DLL_NAME} (${MACHINE}): exports [${exported}], imports [${imported_dlls}]")
