# The A2L parser's sources, for the library below and for the fuzz target,
# which compiles them with its own instrumentation.
set(TAMSEL_A2L_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/address_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/characteristic_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversion_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measurement_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/structure_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syntax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tokenizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xcp_reader.cpp)
