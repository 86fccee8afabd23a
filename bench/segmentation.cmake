find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)

add_executable(segmentation_bench segmentation_bench.cc)
orvik_target_defaults(segmentation_bench)
target_link_libraries(segmentation_bench PRIVATE zirpa_segmentation_internal opencv_imgcodecs Threads::Threads)
target_compile_definitions(segmentation_bench PRIVATE
  ORVIK_MODELS_DIR="${ORVIK_MODELS_DIR}"
  ORVIK_TESTDATA_DIR="${ORVIK_TESTDATA_DIR}"
  ORVIK_PREPARED_MODELS_DIR="${CMAKE_BINARY_DIR}/prepared_models")
add_dependencies(segmentation_bench orvik_prepared_models)
