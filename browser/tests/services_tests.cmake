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
