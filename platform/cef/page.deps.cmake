# Pages and JavaScript: HTML5 parser, JavaScriptCore, libcurl; and the page tests.
pkg_check_modules(CEF_PAGE_DEPS REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1 gumbo libcurl libarchive)
find_package(nlohmann_json REQUIRED)
target_link_libraries(platform_cef PRIVATE nlohmann_json::nlohmann_json)
target_link_libraries(platform_cef PUBLIC PkgConfig::CEF_PAGE_DEPS)

file(GLOB PLATFORM_CEF_PAGE_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_pagetest.cc)
if(PLATFORM_CEF_PAGE_TEST_SOURCES)
  orvik_add_gtest(NAME platform_cef_page_tests
    SOURCES ${PLATFORM_CEF_PAGE_TEST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/tests/page_test_support.cc
    LIBS platform_cef orvik_testing
    ENVIRONMENT ORVIK_OBJECT_NAMESPACE=cef-page-tests)
  target_include_directories(platform_cef_page_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
