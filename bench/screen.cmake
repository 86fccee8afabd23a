# The desktop executable on an X display of its own: page changes until the X window shows them,
# X clicks until the page's handler runs.
if(TARGET orvik_browser AND NOT ORVIK_SANITIZE AND EXISTS ${CMAKE_SOURCE_DIR}/orvik-hybrid.cmake)
  pkg_check_modules(SCREEN_BENCH_X REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(screen_bench ${CMAKE_CURRENT_LIST_DIR}/screen_bench.cc)
  orvik_target_defaults(screen_bench)
  target_link_libraries(screen_bench PRIVATE orvik_testing PkgConfig::SCREEN_BENCH_X Threads::Threads)
  target_compile_definitions(screen_bench PRIVATE ORVIK_HYBRID_EXECUTABLE="$<TARGET_FILE:orvik-hybrid>")
  add_dependencies(screen_bench orvik-hybrid)
endif()
