# `cmake --build <tree> --target package` (or `make package`): a .deb for Debian and a .tar.gz
# to unpack anywhere, both of the same installed files: the program, its icons, its menu entry.
set(CPACK_PACKAGE_NAME ${OSTREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT "Ostrel <support@ostrel.ru>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "desktop client of a company cloud disk: sync, backups and the Safe")
set(CPACK_PACKAGE_DESCRIPTION
    "Signs the computer in to the user's cloud disk as a device and keeps one
local folder in two-way sync with it, with the company's shared files in a
subfolder. Copies chosen folders and 1C infobases to the disk as add-only
backups, opens the end-to-end-encrypted Safe, never passes a deletion on
without the user's decision, pauses on a mass change, and updates itself
from signed packages.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${OSTREL_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

# What Debian asks of every package beside the program: its manual page, its changelog and
# its copyright, compressed the reproducible way (no name or time in the gzip header).
find_program(GZIP gzip REQUIRED)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${packaging_dir}/ostrel.1 ${doc_dir}/ostrel.1 @ONLY)
configure_file(${packaging_dir}/changelog.in ${doc_dir}/changelog @ONLY)
foreach(plain ostrel.1 changelog)
  execute_process(COMMAND ${GZIP} -9nf ${doc_dir}/${plain} RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip ${doc_dir}/${plain} failed")
  endif()
endforeach()
install(FILES ${doc_dir}/ostrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${doc_dir}/changelog.gz ${packaging_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${OSTREL_PACKAGE_NAME})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The libraries the program links, as the package manager knows them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Updates of the installed package ask for administrator rights through it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")

# The file manager extensions: a package each beside the main one, holding the module, and its
# own copyright and changelog as Debian asks; the emblems lie in the main package, which
# all three need.
set(CPACK_DEB_COMPONENT_INSTALL ON)
string(TOUPPER ${OSTREL_PACKAGE_NAME} main_component)
set(CPACK_DEBIAN_${main_component}_PACKAGE_NAME ${OSTREL_PACKAGE_NAME})
set(file_manager_title_nautilus "Nautilus (GNOME Files)")
set(file_manager_title_nemo "Nemo")
set(file_manager_title_caja "Caja")
foreach(fm ${OSTREL_FILE_MANAGERS_FOUND})
  string(TOUPPER ${fm} FM)
  install(FILES ${doc_dir}/changelog.gz ${packaging_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${OSTREL_PACKAGE_NAME}-${fm} COMPONENT ${fm})
  set(CPACK_DEBIAN_${FM}_PACKAGE_NAME ${OSTREL_PACKAGE_NAME}-${fm})
  set(CPACK_DEBIAN_${FM}_PACKAGE_DEPENDS "${OSTREL_PACKAGE_NAME} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_${FM}_PACKAGE_RECOMMENDS ${fm})
  set(CPACK_DEBIAN_${FM}_PACKAGE_ENHANCES ${fm})
  set(CPACK_DEBIAN_${FM}_DESCRIPTION
      "sync states and menu of Ostrel in ${file_manager_title_${fm}}
Shows on each file and folder of Ostrel's sync folder whether it is synced,
syncing, in error, ignored, paused or waiting for the user's decision, as an
emblem, and adds Ostrel's items to the file's context menu: open Ostrel, open
the disk in the browser, sync now, and restore or delete on the disk a change
held for a decision. Asks the running Ostrel client and never waits on it.")
endforeach()
# Each package's description with its own first line (see packaging_generators.cmake).
set(CPACK_DEBIAN_${main_component}_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")

# The archive unpacks into one folder "ostrel" (not one named after a version that a later
# self-update would make wrong).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging_generators.cmake)

include(CPack)
