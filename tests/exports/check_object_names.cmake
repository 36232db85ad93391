cmake_minimum_required(VERSION 3.25)
# The product library and the test copy are the same objects but for the names
# of the shared objects they meet in: each must carry its own name, and the test
# copy must not carry the product's, or the tests would meet a real session.
#   cmake -DPRODUCT=... -DPRODUCT_NAME=... -DTEST_COPY=... -DTEST_NAME=... -P check_object_names.cmake
function(names_in file out)
  file(STRINGS ${file} strings REGEX "-mem-map-file")
  set(${out} "${strings}" PARENT_SCOPE)
endfunction()

names_in(${PRODUCT} product_strings)
names_in(${TEST_COPY} test_strings)
if(NOT product_strings MATCHES "(^|;)${PRODUCT_NAME}($|;)")
  message(FATAL_ERROR "${PRODUCT} does not name '${PRODUCT_NAME}' (it names: ${product_strings})")
endif()
if(NOT test_strings MATCHES "(^|;)${TEST_NAME}($|;)")
  message(FATAL_ERROR "${TEST_COPY} does not name '${TEST_NAME}' (it names: ${test_strings})")
endif()
if(test_strings MATCHES "(^|;)${PRODUCT_NAME}($|;)")
  message(FATAL_ERROR "${TEST_COPY} names the product's area '${PRODUCT_NAME}'")
endif()
message(STATUS "product: ${product_strings}; test copy: ${test_strings}")
