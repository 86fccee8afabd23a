# The media source's two camera-link endpoints.
add_library(orvik_camera_endpoints STATIC
  ${CMAKE_CURRENT_LIST_DIR}/communication_dispatcher.cc
  ${CMAKE_CURRENT_LIST_DIR}/communication_notifier.cc)
orvik_target_defaults(orvik_camera_endpoints)
target_include_directories(orvik_camera_endpoints PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvik_camera_endpoints PUBLIC camera_common)

orvik_add_gtest(NAME camera_side_endpoint_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/camera_side_endpoints_test.cc
  LIBS orvik_camera_endpoints orvik_testing platform_win_testing
  RESOURCE_LOCK 7588 7590
  ENVIRONMENT ORVIK_OBJECT_NAMESPACE=orvik-test-camera-endpoints)
