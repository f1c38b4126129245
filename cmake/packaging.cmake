# `cmake --build <tree> --target package` (or `make package`): a .deb for Debian and a .tar.gz
# to unpack anywhere, both of the same installed files: the program, its icons, its menu entry.
set(CPACK_PACKAGE_NAME ${OSTREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT "Ostrel <support@ostrel.ru>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Ostrel: синхронизация папки с облачным диском компании, резервные копии и «Сейф»")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${OSTREL_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The libraries the program links, as the package manager knows them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Updates of the installed package ask for administrator rights through it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")

# The archive unpacks into one folder "ostrel" (not one named after a version that a later
# self-update would make wrong).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging_generators.cmake)

include(CPack)
