# Installs the kit from the build BUILD_DIR into PREFIX (emptied first), as a
# modder's `cmake --install` does, and checks what lands there: the library,
# the kit's headers alone under include/hostkit, the package files, what a
# plug-in's DLL needs beyond the library, the stand-in game, the template,
# the guide and the development loader.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -P install_kit.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --component hostkit
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(expected
  lib/libhostkit.a
  lib/cmake/hostkit/hostkitConfig.cmake
  lib/cmake/hostkit/hostkitConfigVersion.cmake
  lib/cmake/hostkit/hostkitTargets.cmake
  lib/cmake/hostkit/hostkit_plugin.cmake
  lib/cmake/hostkit/mingw-i686.cmake
  share/hostkit/plugin_runtime/module_runtime.cpp
  share/hostkit/plugin_version.rc.in
  share/hostkit/writing_a_plugin.md
  share/hostkit/template/CMakeLists.txt
  share/hostkit/template/src/myplugin.cpp
  share/hostkit/template/test/myplugin_test.cpp
  include/hostkit_standin/standins/host/host_standins.hpp
  include/hostkit_standin/standins/host/game_layout.hpp
  share/hostkit/reloader/reloader.dll
  share/hostkit/reloader/reloader.ini)
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE standin_objects "${PREFIX}/lib/hostkit_standin/*.obj")
if(NOT standin_objects)
  message(FATAL_ERROR "the stand-in game's objects are not installed under lib/hostkit_standin")
endif()

# Fails unless the folder `dir` of the prefix holds exactly `expected` (a
# list of names).
function(expect_folder_holds dir expected)
  file(GLOB entries RELATIVE "${PREFIX}/${dir}" "${PREFIX}/${dir}/*")
  list(SORT entries)
  list(SORT expected)
  if(NOT entries STREQUAL expected)
    message(FATAL_ERROR "${dir} holds ${entries}, not ${expected}")
  endif()
endfunction()

# The development loader, with its settings file, and nothing else there.
expect_folder_holds(share/hostkit/reloader "reloader.dll;reloader.ini")

# include/ holds the kit's headers and the stand-in's; include/hostkit the
# kit's two header folders and nothing else, each with every header of its
# source folder.
expect_folder_holds(include "hostkit;hostkit_standin")
expect_folder_holds(include/hostkit "injector;shared")
foreach(part injector shared)
  file(GLOB source_headers RELATIVE "${SOURCE_DIR}/${part}" "${SOURCE_DIR}/${part}/*.hpp")
  expect_folder_holds(include/hostkit/${part} "${source_headers}")
endforeach()
message(STATUS "installed the kit into ${PREFIX}")
