# The archive host "orvik-client" against a plain loopback HTTP server.
if(TARGET orvik_browser AND TARGET platform_cef)
  add_executable(client_archive_bench ${CMAKE_CURRENT_LIST_DIR}/client_archive_bench.cc)
  orvik_target_defaults(client_archive_bench)
  target_link_libraries(client_archive_bench PRIVATE orvik_browser platform_cef orvik_testing platform_win_testing
    Threads::Threads)
endif()
