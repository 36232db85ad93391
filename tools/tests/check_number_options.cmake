# cmake -DMONITOR=path -DSIM=path -DTAP=path -P check_number_options.cmake
# Every number option of every tool refuses what it cannot act on (NaN,
# infinities, values out of range or too small to mean anything) at once, as
# a usage error: exit status 2 and one line that names the limit. A value that
# got through would run the tool: each run is bounded, so that one that keeps
# running fails here rather than hanging.
cmake_policy(SET CMP0007 NEW)
set(tap_args "--udp --listen 127.0.0.1:0 --slave 127.0.0.1:5555")
set(seconds "0.001 to 1000000000 seconds")
# tool|fixed arguments (spaces between)|option|limit named|values refused (commas between)
set(cases
  "MONITOR||--duration|${seconds}|nan,NaN,inf,-inf,1e400,0.0001,0,-1,0x10,1 0"
  "SIM||--duration|0 to 3600 seconds|nan,inf,-1,3601"
  "SIM||--rate|0.1 to 100000 packets per second|nan,inf,0.01,1e6"
  "TAP|${tap_args}|--duration|${seconds}|nan,inf,0.0001,0"
  "TAP|${tap_args}|--idle-timeout|0 (never) or 0.01 to 1000000 seconds|nan,inf,-inf,0.000001,-1,1e7"
  "TAP|${tap_args}|--poll-us|a whole number from 0 to 1000000 microseconds|nan,inf,1.5,-1,1000001")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 tool)
  list(GET fields 1 fixed)
  list(GET fields 2 option)
  list(GET fields 3 limit)
  list(GET fields 4 values)
  string(REPLACE " " ";" fixed "${fixed}")
  string(REPLACE "," ";" values "${values}")
  foreach(value IN ITEMS ${values})
    execute_process(COMMAND ${${tool}} ${fixed} ${option} ${value}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
    string(STRIP "${err}" err)
    if(NOT status EQUAL 2)
      message(SEND_ERROR "${tool} ${option} ${value}: exit status ${status}, not 2 (standard error: ${err})")
    elseif(NOT err MATCHES "^tamsel-[a-z]+: ${option}: expected ")
      message(SEND_ERROR "${tool} ${option} ${value}: not a usage error of ${option}: ${err}")
    else()
      string(FIND "${err}" "${limit}, got '${value}'" at)
      string(FIND "${err}" "\n" lineBreak)
      if(at EQUAL -1 OR NOT lineBreak EQUAL -1)
        message(SEND_ERROR "${tool} ${option} ${value}: the line does not name the limit (${limit}): ${err}")
      endif()
    endif()
  endforeach()
endforeach()
