# The native bridge: a page call's round trip beside the raw process-message round trip, a burst
# of calls, and the awaited evaluation's round trip.
if(TARGET orvik_renderer)
  add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cc)
  orvik_target_defaults(bridge_bench)
  target_link_libraries(bridge_bench PRIVATE orvik_renderer orvik_browser orvik_testing Threads::Threads)
endif()
