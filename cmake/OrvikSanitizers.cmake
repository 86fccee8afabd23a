# Sanitizer and fuzzing builds.
#
#   -DORVIK_SANITIZE=address,undefined   every target of the tree is built with the sanitizers and
#                                       every test runs with their options (build-asan/ in CI).
#   -DORVIK_FUZZ=ON                     (clang) the fuzz targets under fuzz/ and what they link,
#                                       with libFuzzer, AddressSanitizer and UBSan (build-fuzz/).
#
# A test under ThreadSanitizer (label "tsan") cannot share a program with AddressSanitizer: in a
# sanitized tree it is left out of the build and of the suite, as is one labelled "no-sanitize".
# Every other test of orvik_add_gtest is in the sanitized suite without further ado.

set(ORVIK_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")
option(ORVIK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(ORVIK_SANITIZER_DIR ${CMAKE_CURRENT_LIST_DIR}/sanitizers)

if(ORVIK_SANITIZE AND ORVIK_FUZZ)
  message(FATAL_ERROR "ORVIK_SANITIZE and ORVIK_FUZZ are separate builds")
endif()

# -DORVIK_COMPACT=ON (CI): line tables only and compressed, so that three trees fit on a small disk.
# Programs are linked at a fixed address: the sanitizers' per-check data would otherwise take a
# dynamic relocation each, a third of every test program. (No --gc-sections: the version resource
# and the embedded files are sections that nothing refers to.)
option(ORVIK_COMPACT "Smaller objects and programs: -g1, compressed debug sections, -no-pie" OFF)
if(ORVIK_COMPACT)
  add_compile_options(-g1 -gz)
  add_link_options(-gz "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

if(ORVIK_SANITIZE)
  # Recovery off: a finding ends the test with a failure instead of a line in its output.
  add_compile_options(-fsanitize=${ORVIK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVIK_SANITIZE})
endif()

if(ORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVIK_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Only the fuzz targets and what they need are built: `cmake --build build-fuzz --target fuzz`.
  add_custom_target(fuzz)
endif()

# The sanitizers' options, given to every test of orvik_add_gtest in a sanitized tree (scripts/test
# exports the same for tests registered otherwise). Allocations are recorded with the full
# unwinder: ONNX Runtime and JavaScriptCore have no frame pointers, and their one-off allocations
# are matched on named frames further up (lsan.supp).
set(ORVIK_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:fast_unwind_on_malloc=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${ORVIK_SANITIZER_DIR}/lsan.supp:print_suppressions=0")

# True when a test with these labels is built and run in this tree. Besides "tsan", a suite that
# cannot run sanitized at all takes the label "no-sanitize" (say why beside it).
function(orvik_test_wanted out labels)
  if(ORVIK_SANITIZE AND ("tsan" IN_LIST labels OR "no-sanitize" IN_LIST labels))
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# orvik_calls_javascriptcore(<target>...)
# JavaScriptCore is built without RTTI, so UBSan's vptr check misreads the type of its objects
# (a false report in the shared_ptr release it reaches through our inline copy): the targets and
# everything built on them are compiled without that one check.
function(orvik_calls_javascriptcore)
  if(ORVIK_SANITIZE MATCHES "undefined" OR ORVIK_FUZZ)
    foreach(target IN LISTS ARGN)
      if(TARGET ${target})
        target_compile_options(${target} PUBLIC -fno-sanitize=vptr)
      endif()
    endforeach()
  endif()
endfunction()

# orvik_add_fuzzer(NAME <name> SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINITIONS ...] [CORPUS <dir>])
# A libFuzzer target built in the fuzzing tree only. Its seed corpus is fuzz/corpus/<name>/ unless
# CORPUS names another folder; inputs under fuzz/regressions/<name>/ are replayed by the plain
# suites too (test fuzz_<name>_replay), so a crash once found stays fixed.
function(orvik_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;INCLUDES;DEFINITIONS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  endif()
  set(regressions ${CMAKE_SOURCE_DIR}/fuzz/regressions/${F_NAME})
  if(ORVIK_FUZZ)
    add_executable(fuzz_${F_NAME} EXCLUDE_FROM_ALL ${F_SOURCES})
    orvik_target_defaults(fuzz_${F_NAME})
    set(target fuzz_${F_NAME})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz fuzz_${F_NAME})
    set_property(GLOBAL APPEND PROPERTY ORVIK_FUZZERS "${F_NAME}|$<TARGET_FILE:fuzz_${F_NAME}>|${F_CORPUS}")
  else()
    # Elsewhere the same entry point is driven by a small main over the seeds and regressions.
    add_executable(fuzz_${F_NAME}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
    orvik_target_defaults(fuzz_${F_NAME}_replay)
    set(target fuzz_${F_NAME}_replay)
    target_link_libraries(fuzz_${F_NAME}_replay PRIVATE ${F_LIBS})
    add_test(NAME fuzz_${F_NAME}_replay COMMAND fuzz_${F_NAME}_replay ${F_CORPUS} ${regressions})
    set_tests_properties(fuzz_${F_NAME}_replay PROPERTIES TIMEOUT 120 LABELS fuzz-replay)
    if(ORVIK_SANITIZE)
      set_tests_properties(fuzz_${F_NAME}_replay PROPERTIES ENVIRONMENT "${ORVIK_SANITIZER_ENVIRONMENT}")
    endif()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${F_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${F_DEFINITIONS})
endfunction()

# Called once at the end of the top-level CMakeLists.txt: the vptr exception above, and in a fuzzing
# tree fuzzers.txt, one "name|program|corpus" line per fuzz target, read by scripts/fuzz.
function(orvik_finish_build)
  orvik_calls_javascriptcore(platform_cef)
  if(ORVIK_FUZZ)
    get_property(fuzzers GLOBAL PROPERTY ORVIK_FUZZERS)
    string(REPLACE ";" "\n" lines "${fuzzers}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}\n")
  endif()
endfunction()
