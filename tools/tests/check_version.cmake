# cmake -DTOOL=path -DNAME=tamsel-monitor -DVERSION=X.Y.Z [-DEMULATOR=wine] -P check_version.cmake
# The tool's --version prints "NAME VERSION" on one line of standard output,
# nothing on standard error, and exits 0, whatever options it otherwise needs.
execute_process(COMMAND ${EMULATOR} ${TOOL} --version
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NAME} --version exits with ${status} (standard error: ${err})")
endif()
if(NOT out STREQUAL "${NAME} ${VERSION}\n")
  message(FATAL_ERROR "${NAME} --version prints '${out}', not '${NAME} ${VERSION}'")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "${NAME} --version writes to standard error: ${err}")
endif()
