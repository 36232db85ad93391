cmake_minimum_required(VERSION 3.25)
# Makes one locale into a directory of its own, for programs started with
# LOCPATH=DIR: nothing of the system's is changed.
#   cmake -DLOCALEDEF=... -DDIR=... -DLOCALE=fr_FR -DCHARMAP=UTF-8 -P make_locale.cmake
set(target ${DIR}/${LOCALE}.${CHARMAP})
file(MAKE_DIRECTORY ${DIR})
# -c: warnings about the locale's sources (there are some) do not stop it.
execute_process(COMMAND ${LOCALEDEF} --no-archive -c -i ${LOCALE} -f ${CHARMAP} ${target}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT EXISTS ${target}/LC_CTYPE OR NOT EXISTS ${target}/LC_MESSAGES)
  message(FATAL_ERROR "localedef made no ${LOCALE}.${CHARMAP} in ${DIR} (exit ${result}):\n${out}")
endif()
