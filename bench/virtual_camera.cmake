# The virtual camera's frame paths: producer -> pool buffers of the service -> media source -> harness.
if(TARGET orvik_media_source_core AND TARGET orvikCameraClient AND TARGET orvik_frame_server AND TARGET orvik_camera_service_core)
  add_executable(virtual_camera_bench
    ${CMAKE_CURRENT_LIST_DIR}/virtual_camera_bench.cc
    ${CMAKE_SOURCE_DIR}/orvikCameraDriver/MediaSource/dll_main.cc)
  orvik_target_defaults(virtual_camera_bench)
  target_link_libraries(virtual_camera_bench PRIVATE orvik_media_source_core orvikCameraClient orvik_frame_server
    orvik_camera_service_core ${ORVIK_LIBYUV})
  target_include_directories(virtual_camera_bench PRIVATE ${ORVIK_LIBYUV_INCLUDE})
endif()
