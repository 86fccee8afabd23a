# Shared settings and helpers for every component.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

set(ORVIK_WARNINGS -Wall -Wextra)
set(ORVIK_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)

include(OrvikSanitizers)

# Applies the project's compile options to one of our own targets.
function(orvik_target_defaults target)
  target_compile_options(${target} PRIVATE ${ORVIK_WARNINGS})
endfunction()

# orvik_add_gtest(NAME <test> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...]
#                 [TIMEOUT s] [ENVIRONMENT ...])
# One executable per call, registered as one CTest test.
function(orvik_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  orvik_test_wanted(wanted "${T_LABELS}")
  if(NOT wanted)
    # Kept as a target (callers add options to it), but neither built nor run in this tree.
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  orvik_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  if(ORVIK_SANITIZE)
    set(sanitizer_environment ${ORVIK_SANITIZER_ENVIRONMENT})
    # "sanitize-no-leaks": address and undefined checks only, while the suite's leaks are open;
    # without leak reports the allocations' stacks are unwound the fast way.
    if("sanitize-no-leaks" IN_LIST T_LABELS)
      list(TRANSFORM sanitizer_environment REPLACE "detect_leaks=1" "detect_leaks=0")
      list(TRANSFORM sanitizer_environment REPLACE "fast_unwind_on_malloc=0" "fast_unwind_on_malloc=1")
    endif()
    list(APPEND T_ENVIRONMENT ${sanitizer_environment})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitized programs unwind the stack of every allocation (for leak reports through the web
  # engine's libraries): bounds three times as long.
  if(ORVIK_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# ONNX Runtime, unpacked by scripts/setup.
set(ORVIK_ONNXRUNTIME_DIR ${ORVIK_THIRD_PARTY}/onnxruntime)
if(EXISTS ${ORVIK_ONNXRUNTIME_DIR}/lib/libonnxruntime.so AND NOT TARGET onnxruntime::onnxruntime)
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ORVIK_ONNXRUNTIME_DIR}/lib/libonnxruntime.so
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${ORVIK_ONNXRUNTIME_DIR}/include)
endif()

# Folders of the models and photos kept in the repository, for tests and benchmarks.
set(ORVIK_MODELS_DIR ${CMAKE_SOURCE_DIR}/resources/models)
set(ORVIK_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/testing/photos)
