# cmake -DSCDOC=scdoc -DGZIP=gzip -DSOURCE=page.scd -DPAGE=out/page.1 -DEPOCH=seconds -P TamselManPage.cmake
# One manual page: scdoc's roff, and the same gzipped as it is installed (-n: no
# name or time in the header, so that the packages are the same whenever built).
# EPOCH dates the page (the newest release's date), not the day of the build.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.new
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE}.new)
  message(FATAL_ERROR "scdoc cannot make ${PAGE} from ${SOURCE}: ${error}")
endif()
file(RENAME ${PAGE}.new ${PAGE})
execute_process(COMMAND ${GZIP} -9 -n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip cannot compress ${PAGE}")
endif()
