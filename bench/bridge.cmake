# The native bridge: a page call's round trip beside the raw process-message round trip, a burst
# of calls, and the awaited evaluation's round trip.
if(TARGET orvik_renderer)
  add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cc)
  orvik_target_defaults(bridge_bench)
  target_link_libraries(bridge_bench PRIVATE orvik_renderer orvik_browser orvik_testing Threads::Threads)
endif()
# Its renderer side for the web engine's web process; ORVIK_RENDERER_MODULE names it.
if(TARGET orvik_renderer_app_objects)
  add_library(bridge_bench_renderer MODULE ${CMAKE_CURRENT_LIST_DIR}/bridge_bench_module.cc)
  orvik_target_defaults(bridge_bench_renderer)
  target_link_libraries(bridge_bench_renderer PRIVATE orvik_renderer_app_objects)
  set_target_properties(bridge_bench_renderer PROPERTIES PREFIX "")
  add_dependencies(bridge_bench bridge_bench_renderer)
endif()
