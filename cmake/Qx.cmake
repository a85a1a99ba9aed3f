# qx_no_undefined(<shared library target>)
# Nothing in the library may stay unresolved, except in fuzz and sanitizer builds: clang links
# those runtimes into programs only, so the library's references to them resolve there. The
# plain build keeps the check.
function(qx_no_undefined target)
  if(NOT QX_FUZZ AND NOT QX_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# QX_TSAN: ThreadSanitizer build, for the concurrency stress tests (scripts/test builds only those
# targets with it; platform/kern/README.md says how to run them by hand).
option(QX_TSAN "Build with ThreadSanitizer" OFF)
if(QX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# qx_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [LABELS unit|integration|gui]
#             [TIMEOUT <seconds>] [TOOLS <tool targets...>])
# One GoogleTest program with the shared test support (qxtest.h); each of its cases becomes a
# CTest test with the given labels and, when given, a time-out (every program that starts
# processes or waits on sockets gives one). TOOLS are the project's tools it runs (built before
# it).
function(qx_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;TOOLS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(timeout)
  if(T_TIMEOUT)
    set(timeout TIMEOUT ${T_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qxtestsupport GTest::gtest GTest::gtest_main GTest::gmock pthread)
  if(QX_FUZZ)
    # The fuzz build runs only fuzz targets: the test program exists (so that callers may set its
    # properties) but is neither built by default nor registered.
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(T_TOOLS)
    add_dependencies(${T_NAME} ${T_TOOLS})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${timeout})
endfunction()

# qx_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <libs...>] [CORPUS <dir>] [SECONDS <n>])
# The source defines LLVMFuzzerTestOneInput. With QX_FUZZ it is a libFuzzer program that CTest
# runs for a bounded time (label fuzz); otherwise it is linked with a small driver that replays
# every file of CORPUS (the kept regression cases) as a unit test.
function(qx_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 60)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} qxtestsupport)
  set_property(GLOBAL APPEND PROPERTY QX_FUZZERS ${F_NAME})
  if(QX_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
    add_test(NAME ${F_NAME}-mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    add_test(NAME ${F_NAME}
      COMMAND $<TARGET_FILE:${F_NAME}> -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
              ${work} ${F_CORPUS})
    set_tests_properties(${F_NAME}-mkdir PROPERTIES FIXTURES_SETUP ${F_NAME}-work LABELS fuzz)
    set_tests_properties(${F_NAME} PROPERTIES FIXTURES_REQUIRED ${F_NAME}-work LABELS fuzz)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_test(NAME ${F_NAME}-replay COMMAND $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
    set_tests_properties(${F_NAME}-replay PROPERTIES LABELS unit)
  endif()
endfunction()
