# Read by CPack for each generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # The program alone: the file managers' extensions come only as Debian packages.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${CPACK_PACKAGE_NAME})
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/${CPACK_PACKAGE_NAME}")
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's description starts with its own summary line; CPack would put the
  # program's before every one of them.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
