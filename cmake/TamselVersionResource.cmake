# Windows shows a DLL's or program's version in its properties only when the
# file carries a version resource: each gets one, made from version.rc.in with
# the version that tamsel.h gives the build.
if(WIN32)
  enable_language(RC)
endif()

# tamsel_version_resource(TARGET DESCRIPTION): TARGET's version resource, naming
# the file it builds and saying what it is. Nothing outside Windows.
function(tamsel_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(TAMSEL_RC_FILE_TYPE VFT_DLL)
    set(TAMSEL_RC_FILE_NAME ${output_name}.dll)
  else()
    set(TAMSEL_RC_FILE_TYPE VFT_APP)
    set(TAMSEL_RC_FILE_NAME ${output_name}.exe)
  endif()
  set(TAMSEL_RC_NAME ${output_name})
  set(TAMSEL_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# tamsel_program_manifest(TARGET): TARGET, a program, carries the application
# manifest that every Tamsel program has (program.manifest). Nothing outside
# Windows.
function(tamsel_program_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(TAMSEL_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/cmake/program.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/manifest.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler reads the manifest itself: a change to it rebuilds the resource.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${TAMSEL_MANIFEST_FILE})
endfunction()
