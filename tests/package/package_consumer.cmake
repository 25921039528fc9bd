# Configures the consumer project (tests/package/consumer) in WORK in one of
# its modes and checks the outcome: EXPECT success or failure, and MESSAGE, a
# regular expression that CMake's output must match. With BUILD on, a
# successful configure is also built. With NO_TESTS on, the project must list
# no tests at all.
# Usage: cmake -DSOURCE_DIR=... -DWORK=... -DMODE=... -DEXPECT=... [-DMESSAGE=...]
#              [-DTOOLCHAIN=...] [-DPREFIX=...] [-DWANTED_VERSION=...]
#              [-DBUILD=ON] [-DNO_TESTS=ON] -P package_consumer.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
set(arguments -S "${SOURCE_DIR}/tests/package/consumer" -B "${WORK}" -DMODE=${MODE}
  -DHOSTKIT_SOURCE_DIR=${SOURCE_DIR}
  # As on a machine without GoogleTest: neither its sources nor its package.
  -DGTEST_SOURCE_DIR=${WORK}/no-googletest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if(TOOLCHAIN)
  list(APPEND arguments -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(PREFIX)
  list(APPEND arguments -DCMAKE_PREFIX_PATH=${PREFIX})
endif()
if(WANTED_VERSION)
  list(APPEND arguments -DWANTED_VERSION=${WANTED_VERSION})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
# CMake folds long messages over several lines.
string(REGEX REPLACE "[ \t]*\n[ \t]*" " " flat "${output}")

if(EXPECT STREQUAL "failure" AND status EQUAL 0)
  message(FATAL_ERROR "the configure succeeded; it should have failed:\n${output}")
elseif(EXPECT STREQUAL "success" AND NOT status EQUAL 0)
  message(FATAL_ERROR "the configure failed:\n${output}")
endif()
if(MESSAGE AND NOT flat MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the configure's output lacks /${MESSAGE}/:\n${output}")
endif()

if(NO_TESTS)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${WORK}" -N
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
  if(NOT listing MATCHES "Total Tests: 0")
    message(FATAL_ERROR "the consumer lists tests of the kit:\n${listing}")
  endif()
endif()
if(BUILD)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the build failed:\n${output}")
  endif()
endif()
message(STATUS "consumer (${MODE}): ${EXPECT} as expected")
