# daemon_library(NAME [DEPS targets...])
#   One static library from the *.cpp files of the calling folder. Include paths are rooted at
#   src/, so code includes "common/sync/context.h".
function(daemon_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# Test programs are compiled without optimisation: their own code is set-up and assertions, and
# -O2 on the test framework's macros costs most of a build's time. The libraries they test keep
# the build type's flags. TEST_BINARY_DIR and SOURCE_DIR tell end-to-end tests where the built
# programs and fixtures are.
# _FORTIFY_SOURCE (a hardening flag) needs optimisation; unoptimised test code goes without it.
set(DAEMON_TEST_COMPILE_OPTIONS -O0 -U_FORTIFY_SOURCE)
# TEST_EMULATOR: the words that start a built program in a cross build (the emulator ctest starts
# the test programs with; tests/support/built_program.h), empty in a native one. Shell tests get
# them in BUILT_PROGRAM_EMULATOR (DAEMON_TEST_ENVIRONMENT).
string(JOIN " " DAEMON_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
set(DAEMON_TEST_DEFINITIONS
  TEST_BINARY_DIR="${CMAKE_BINARY_DIR}" SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  TEST_EMULATOR="${DAEMON_TEST_EMULATOR}")
set(DAEMON_TEST_ENVIRONMENT "BUILT_PROGRAM_EMULATOR=${DAEMON_TEST_EMULATOR}")

# daemon_test_framework()
#   The one precompiled header of the test framework (and the standard headers tests use most),
#   shared by every test program through REUSE_FROM. A reused header is only valid with the same
#   flags, so this target is compiled exactly like the test programs; GCC is given -Winvalid-pch
#   and says so should one ever differ.
function(daemon_test_framework)
  set(source ${CMAKE_BINARY_DIR}/test_framework_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Only here so that the test framework's header has a target to be built for.\n")
  endif()
  add_library(test_framework_pch OBJECT ${source})
  target_link_libraries(test_framework_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  target_compile_options(test_framework_pch PRIVATE ${DAEMON_TEST_COMPILE_OPTIONS})
  target_compile_definitions(test_framework_pch PRIVATE ${DAEMON_TEST_DEFINITIONS})
  target_precompile_headers(test_framework_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <atomic> <chrono> <filesystem> <functional> <future> <map> <memory> <mutex> <optional>
    <string> <thread> <vector>)
endfunction()

# daemon_test(NAME [LIBS targets...] [SOURCES files...])
#   One gtest executable from the *_test.cpp files of the calling folder (or SOURCES), each test
#   registered with ctest.
function(daemon_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${DAEMON_TEST_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${DAEMON_TEST_DEFINITIONS})
  target_precompile_headers(${name} REUSE_FROM test_framework_pch)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
