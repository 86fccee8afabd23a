# The browser stand-in on the web engine: message round trips, page loads and window pictures.
if(TARGET platform_cef AND TARGET orvik_web_extension)
  add_executable(page_engine_bench ${CMAKE_CURRENT_LIST_DIR}/page_engine_bench.cc)
  orvik_target_defaults(page_engine_bench)
  target_include_directories(page_engine_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/cef/src)
  target_link_libraries(page_engine_bench PRIVATE platform_cef orvik_testing)
  add_dependencies(page_engine_bench orvik_web_extension)
endif()
