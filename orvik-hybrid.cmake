# The desktop executable: browser process, renderer and every other sub-process.
set(ORVIK_CRASH_REPORT_DSN "" CACHE STRING "Crash-report endpoint (DSN) of the build")

add_library(orvik_hybrid_entry STATIC ${CMAKE_CURRENT_LIST_DIR}/orvik-hybrid_win.cc)
orvik_target_defaults(orvik_hybrid_entry)
target_compile_definitions(orvik_hybrid_entry PRIVATE ORVIK_APP_MAIN_LIBRARY)
target_include_directories(orvik_hybrid_entry PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvik_hybrid_entry PUBLIC orvik_browser orvik_renderer platform_sentry platform_cef)

add_executable(orvik-hybrid ${CMAKE_CURRENT_LIST_DIR}/orvik-hybrid_win.cc)
orvik_target_defaults(orvik-hybrid)
target_link_libraries(orvik-hybrid PRIVATE orvik_browser orvik_renderer platform_sentry platform_cef)
set_target_properties(orvik-hybrid PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(ORVIK_CRASH_REPORT_DSN)
  target_compile_definitions(orvik_hybrid_entry PRIVATE ORVIK_CRASH_REPORT_DSN="${ORVIK_CRASH_REPORT_DSN}")
  target_compile_definitions(orvik-hybrid PRIVATE ORVIK_CRASH_REPORT_DSN="${ORVIK_CRASH_REPORT_DSN}")
endif()
# The splash screen's pictures, beside the executable as "\Assets\...".
add_custom_command(TARGET orvik-hybrid POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_LIST_DIR}/resources/Assets ${CMAKE_BINARY_DIR}/Assets)
# The application's pages ship beside the executable.
if(TARGET orvik_client_pak)
  add_dependencies(orvik-hybrid orvik_client_pak)
endif()
# The virtual camera's media source and the renderer library of the web engine's web processes
# ship beside the executable: installing the camera names the executable's folder, and the
# engine looks for its renderer there.
foreach(library orvikMediaSource orvik_renderer_app)
  if(TARGET ${library})
    add_custom_target(${library}_beside_executable ALL
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}> ${CMAKE_BINARY_DIR}/
      DEPENDS ${library})
    add_dependencies(orvik-hybrid ${library}_beside_executable)
  endif()
endforeach()
