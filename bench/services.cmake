# Native services at start-up: the segmentation warm-up and the system report.
if(TARGET orvik_segmentation_warmup)
  add_executable(services_bench services_bench.cc)
  orvik_target_defaults(services_bench)
  target_link_libraries(services_bench PRIVATE orvik_segmentation_warmup orvik_browser orvik_testing
    platform_win_testing Threads::Threads)
  target_compile_definitions(services_bench PRIVATE
    ORVIK_RESOURCES_BUILD_DIR="${CMAKE_BINARY_DIR}/resources")
endif()
