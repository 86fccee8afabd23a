# Pages and JavaScript: JavaScriptCore, libcurl; and the page tests.
pkg_check_modules(CEF_PAGE_DEPS REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1 libcurl libarchive gdk-pixbuf-2.0)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(platform_cef PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_link_libraries(platform_cef PRIVATE nlohmann_json::nlohmann_json)
target_link_libraries(platform_cef PUBLIC PkgConfig::CEF_PAGE_DEPS)

# The web engine: WebKitGTK on the X display, its proxy served by libsoup, and the extension it
# loads into each web process (alone in its folder: the engine loads every library there).
pkg_check_modules(CEF_WEBKIT_DEPS REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
pkg_check_modules(CEF_WEBEXT_DEPS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
target_link_libraries(platform_cef PUBLIC PkgConfig::CEF_WEBKIT_DEPS)
# Pages run on the engine. In a sanitized tree the extension and the renderer application are
# instrumented: the engine's processes start with the sanitizer runtimes (webkit_sanitizers.cc).
if(ORVIK_SANITIZE)
  target_compile_definitions(platform_cef PRIVATE ORVIK_SANITIZED_WEB_EXTENSION)
endif()
set(ORVIK_WEB_EXTENSION_DIR ${CMAKE_BINARY_DIR}/web-extensions)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/webkit_engine.cc PROPERTIES
  COMPILE_DEFINITIONS "ORVIK_WEB_EXTENSION_DIR=\"${ORVIK_WEB_EXTENSION_DIR}\"")
add_library(orvik_web_extension MODULE ${CMAKE_CURRENT_SOURCE_DIR}/webext/web_extension.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/webext/web_renderer.cc ${CMAKE_CURRENT_SOURCE_DIR}/webext/web_focus.cc)
orvik_target_defaults(orvik_web_extension)
target_include_directories(orvik_web_extension PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(orvik_web_extension PRIVATE platform_cef PkgConfig::CEF_WEBEXT_DEPS)
set_target_properties(orvik_web_extension PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${ORVIK_WEB_EXTENSION_DIR})

file(GLOB PLATFORM_CEF_WEBKIT_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_webkittest.cc)
if(PLATFORM_CEF_WEBKIT_TEST_SOURCES)
  orvik_add_gtest(NAME platform_cef_webkit_tests
    SOURCES ${PLATFORM_CEF_WEBKIT_TEST_SOURCES}
    LIBS platform_cef orvik_testing
    TIMEOUT 180
    ENVIRONMENT ORVIK_OBJECT_NAMESPACE=cef-webkit-tests)
  target_include_directories(platform_cef_webkit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(platform_cef_webkit_tests orvik_web_extension)
endif()

# Browsers through the CEF classes with their pages on the web engine.
file(GLOB PLATFORM_CEF_WEBKIT_PAGE_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_webkitpagetest.cc)
if(PLATFORM_CEF_WEBKIT_PAGE_TEST_SOURCES)
  orvik_add_gtest(NAME platform_cef_webkit_page_tests
    SOURCES ${PLATFORM_CEF_WEBKIT_PAGE_TEST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/tests/page_test_support.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/loopback_https_server.cc
    LIBS platform_cef orvik_testing OpenSSL::SSL OpenSSL::Crypto
    TIMEOUT 180
    ENVIRONMENT "ORVIK_OBJECT_NAMESPACE=cef-webkit-page-tests")
  target_include_directories(platform_cef_webkit_page_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(platform_cef_webkit_page_tests orvik_web_extension orvik_test_renderer_app)
  # A renderer application for the web process; it calls the embedded browser of the extension.
  add_library(orvik_test_renderer_app MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/renderer_app_module.cc)
  target_include_directories(orvik_test_renderer_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/include $<TARGET_PROPERTY:platform_win,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(orvik_test_renderer_app PRIVATE PkgConfig::CEF_PAGE_DEPS)
  set_target_properties(orvik_test_renderer_app PROPERTIES PREFIX "")
  if(TEST platform_cef_webkit_page_tests)
    set_property(TEST platform_cef_webkit_page_tests APPEND PROPERTY ENVIRONMENT
      "ORVIK_RENDERER_MODULE=$<TARGET_FILE:orvik_test_renderer_app>")
  endif()
endif()

file(GLOB PLATFORM_CEF_PAGE_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_pagetest.cc)
if(PLATFORM_CEF_PAGE_TEST_SOURCES)
  orvik_add_gtest(NAME platform_cef_page_tests
    SOURCES ${PLATFORM_CEF_PAGE_TEST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/tests/page_test_support.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/loopback_https_server.cc
    LIBS platform_cef orvik_testing platform_win_testing OpenSSL::SSL OpenSSL::Crypto
    TIMEOUT 180
    ENVIRONMENT "ORVIK_OBJECT_NAMESPACE=cef-page-tests;ORVIK_RENDERER_MODULE=$<TARGET_FILE:orvik_test_renderer_app>")
  target_include_directories(platform_cef_page_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(platform_cef_page_tests orvik_web_extension orvik_test_renderer_app)
endif()

# The page tests once more under ThreadSanitizer (label "tsan"): the embedded-browser stand-in's
# sources are compiled into the test with the sanitizer; the Windows stand-in and the shared test
# support are linked as they are.
if(PLATFORM_CEF_PAGE_TEST_SOURCES)
  file(GLOB CEF_PAGE_TSAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc)
  orvik_add_gtest(NAME platform_cef_page_tsan_tests
    SOURCES ${CEF_PAGE_TSAN_SOURCES} ${PLATFORM_CEF_PAGE_TEST_SOURCES}
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/page_test_support.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/loopback_https_server.cc
    LIBS platform_win_internal platform_win_testing orvik_testing PkgConfig::CEF_PAGE_DEPS PkgConfig::CEF_WEBKIT_DEPS nlohmann_json::nlohmann_json OpenSSL::SSL OpenSSL::Crypto
    LABELS tsan TIMEOUT 120
    # The engine's collector suspends threads with signals, which the sanitizer holds back: the
    # collector runs on the renderer thread here, and scripts are interpreted.
    ENVIRONMENT "ORVIK_OBJECT_NAMESPACE=cef-page-tsan-tests;JSC_useConcurrentGC=false;JSC_useJIT=false;TSAN_OPTIONS=halt_on_error=1 suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/page_tsan.supp;ORVIK_RENDERER_MODULE=$<TARGET_FILE:orvik_test_renderer_app>")
  add_dependencies(platform_cef_page_tsan_tests orvik_web_extension orvik_test_renderer_app)
  target_include_directories(platform_cef_page_tsan_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
  target_compile_options(platform_cef_page_tsan_tests PRIVATE -fsanitize=thread -O1 -Wno-tsan)
  target_link_options(platform_cef_page_tsan_tests PRIVATE -fsanitize=thread)
endif()
