# Builds the UI with Vite into DIST_DIR, then compiles it and the icons into one
# GResource as C source (OUT.c, OUT.h). Run with cmake -P; see CMakeLists.txt.
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${DIST_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the UI build failed (run scripts/setup to install its packages)")
endif()

file(GLOB_RECURSE ui_files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
file(GLOB_RECURSE icon_files RELATIVE ${ICONS_DIR} ${ICONS_DIR}/*)
list(SORT ui_files)
list(SORT icon_files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND xml "  <gresource prefix=\"/ru/ostrel/desktop/ui\">\n")
foreach(file IN LISTS ui_files)
  string(APPEND xml "    <file>${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/ru/ostrel/desktop/icons\">\n")
foreach(file IN LISTS icon_files)
  string(APPEND xml "    <file>${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT}.gresource.xml "${xml}")

foreach(kind source header)
  if(kind STREQUAL "source")
    set(suffix c)
  else()
    set(suffix h)
  endif()
  execute_process(
    COMMAND ${COMPILER} --generate-${kind} --manual-register --c-name ostrel_embedded
            --sourcedir ${DIST_DIR} --sourcedir ${ICONS_DIR} --target ${OUT}.${suffix}
            ${OUT}.gresource.xml
    RESULT_VARIABLE compiled)
  if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "glib-compile-resources failed")
  endif()
endforeach()
