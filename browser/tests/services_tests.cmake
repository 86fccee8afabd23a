file(GLOB ORVIK_SERVICES_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/services_*_test.cc)
orvik_add_gtest(NAME browser_services_tests
  SOURCES ${ORVIK_SERVICES_TEST_SOURCES}
  LIBS orvik_browser orvik_testing platform_win_testing
  TIMEOUT 180
  RESOURCE_LOCK port_8876
  ENVIRONMENT "ORVIK_OBJECT_NAMESPACE=browser-services-tests")
target_compile_definitions(browser_services_tests PRIVATE
  ORVIK_TEST_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  ORVIK_TEST_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  ORVIK_TEST_VERSION_PATCH=${PROJECT_VERSION_PATCH})
target_include_directories(browser_services_tests PRIVATE ${CMAKE_SOURCE_DIR})

# The Stream Deck link's threads, the analytics worker and the updater once more under
# ThreadSanitizer.
orvik_add_gtest(NAME browser_services_tsan_tests
  SOURCES
    ${CMAKE_SOURCE_DIR}/browser/app_updater_service.cc
    ${CMAKE_SOURCE_DIR}/browser/sd_connection.cc
    ${CMAKE_SOURCE_DIR}/browser/sd_manager.cc
    ${CMAKE_SOURCE_DIR}/browser/sd_message.cc
    ${CMAKE_SOURCE_DIR}/browser/mix_panel_service.cc
    ${CMAKE_CURRENT_LIST_DIR}/services_stream_deck_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/services_analytics_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/services_updater_test.cc
  LIBS orvik_browser orvik_testing platform_win_testing
  LABELS tsan
  TIMEOUT 180
  RESOURCE_LOCK port_8876
  ENVIRONMENT "ORVIK_OBJECT_NAMESPACE=browser-services-tsan-tests;TSAN_OPTIONS=halt_on_error=1")
target_include_directories(browser_services_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(browser_services_tsan_tests PRIVATE -fsanitize=thread -O1 -Wno-tsan)
target_link_options(browser_services_tsan_tests PRIVATE -fsanitize=thread)

# Another program's windows for the screen-share sources.
add_executable(screenshare_windows_helper ${CMAKE_CURRENT_LIST_DIR}/screenshare_windows_helper.cc)
orvik_target_defaults(screenshare_windows_helper)
target_link_libraries(screenshare_windows_helper PRIVATE platform_win)
add_dependencies(browser_services_tests screenshare_windows_helper)
target_compile_definitions(browser_services_tests PRIVATE
  ORVIK_SCREENSHARE_HELPER="$<TARGET_FILE:screenshare_windows_helper>")
