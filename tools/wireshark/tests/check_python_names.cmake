# Fails when the Python package's checked-in names differ from what the
# decoder's generator writes, and says how to bring them together.
#   cmake -DGENERATED=... -DCHECKED_IN=... -P check_python_names.cmake
file(READ "${GENERATED}" generated)
file(READ "${CHECKED_IN}" checked_in)
if(NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "${CHECKED_IN} is not what the decoder's names give: the decoder's tables "
                      "changed. Copy ${GENERATED} over it and commit it.")
endif()
message(STATUS "${CHECKED_IN} holds the decoder's names")
