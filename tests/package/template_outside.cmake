# Builds the plug-in template outside the source tree, against the installed
# kit in PREFIX alone, as a modder who copied it does, with each build copied
# into a reloader's folder as PLUGIN_RELOAD_DIR asks; runs its test (under
# Wine, through the installed toolchain file); then checks that the build
# read nothing of the source tree SOURCE_DIR: no file of the template's
# build (CMake's record of every file the configure read, the compilers'
# record of every header each source included, the cache) names it. Copies
# the built myplugin.dll into OUT_DIR for the tests that load it beside
# other plug-ins.
# Usage: cmake -DPREFIX=... -DWORK=... -DSOURCE_DIR=... -DOUT_DIR=... -P template_outside.cmake
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${output}")
  endif()
  message(STATUS "${what}: done")
endfunction()

foreach(place PREFIX WORK)
  string(FIND "${${place}}/" "${SOURCE_DIR}/" inside)
  if(inside EQUAL 0)
    message(FATAL_ERROR "${place} ${${place}} lies inside the source tree")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(COPY "${PREFIX}/share/hostkit/template/" DESTINATION "${WORK}/myplugin")
# The game's folder with the reloader's folder in it, which each build goes
# into (made by the build).
set(reload_dir "${WORK}/game/reload")
run("configure" ${CMAKE_COMMAND} -S "${WORK}/myplugin" -B "${WORK}/build"
  -DCMAKE_TOOLCHAIN_FILE=${PREFIX}/lib/cmake/hostkit/mingw-i686.cmake
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Release "-DPLUGIN_RELOAD_DIR=${reload_dir}")
run("build" ${CMAKE_COMMAND} --build "${WORK}/build")
file(SHA256 "${WORK}/build/myplugin.dll" built)
if(NOT EXISTS "${reload_dir}/myplugin.dll")
  message(FATAL_ERROR "the build was not copied into PLUGIN_RELOAD_DIR, ${reload_dir}")
endif()
file(SHA256 "${reload_dir}/myplugin.dll" copied)
if(NOT copied STREQUAL built)
  message(FATAL_ERROR "${reload_dir}/myplugin.dll is not the build")
endif()
run("the template's test" ${CMAKE_CTEST_COMMAND} --test-dir "${WORK}/build" --output-on-failure)

string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}/")
file(GLOB_RECURSE build_files "${WORK}/build/*")
set(readers "")
foreach(file IN LISTS build_files)
  if(file MATCHES "\\.(exe|dll|a|obj|o)$")
    continue()
  endif()
  file(STRINGS "${file}" mentions REGEX "${source_pattern}")
  if(mentions)
    list(APPEND readers "${file}")
  endif()
endforeach()
if(readers)
  message(FATAL_ERROR "the template's build names the source tree ${SOURCE_DIR} in: ${readers}")
endif()
if(NOT EXISTS "${WORK}/build/CMakeFiles/Makefile.cmake")
  message(FATAL_ERROR "no record of the files the configure read; the check saw nothing")
endif()

file(MAKE_DIRECTORY "${OUT_DIR}")
file(COPY "${WORK}/build/myplugin.dll" DESTINATION "${OUT_DIR}")
message(STATUS "built myplugin.dll outside the tree against ${PREFIX} alone")
