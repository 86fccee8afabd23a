# orvik-client.pak: the application's own pages (client/), packed as a plain ZIP archive beside
# the executable.
set(ORVIK_CLIENT_PAK_ROOT ${CMAKE_CURRENT_LIST_DIR}/client)
file(GLOB_RECURSE ORVIK_CLIENT_PAK_FILES CONFIGURE_DEPENDS RELATIVE ${ORVIK_CLIENT_PAK_ROOT}
  ${ORVIK_CLIENT_PAK_ROOT}/*)
list(SORT ORVIK_CLIENT_PAK_FILES)
set(ORVIK_CLIENT_PAK_DEPENDS)
foreach(file IN LISTS ORVIK_CLIENT_PAK_FILES)
  list(APPEND ORVIK_CLIENT_PAK_DEPENDS ${ORVIK_CLIENT_PAK_ROOT}/${file})
endforeach()
set(ORVIK_CLIENT_PAK ${CMAKE_BINARY_DIR}/orvik-client.pak CACHE INTERNAL "The built archive of the application's pages")
add_custom_command(OUTPUT ${ORVIK_CLIENT_PAK}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ORVIK_CLIENT_PAK}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ORVIK_CLIENT_PAK} --format=zip -- ${ORVIK_CLIENT_PAK_FILES}
  WORKING_DIRECTORY ${ORVIK_CLIENT_PAK_ROOT}
  DEPENDS ${ORVIK_CLIENT_PAK_DEPENDS}
  COMMENT "Packing orvik-client.pak"
  VERBATIM)
add_custom_target(orvik_client_pak ALL DEPENDS ${ORVIK_CLIENT_PAK})
