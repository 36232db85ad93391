# Read by cpack for each generator it runs: the installer's name says that it
# is one (tamsel-<version>-win64-setup.exe beside tamsel-<version>-win64.zip).
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
