# Installs the kit from the build BUILD_DIR into PREFIX (emptied first), as a
# modder's `cmake --install` does, and checks what lands there: the library,
# the kit's headers alone under include/hostkit, the package files, what a
# plug-in's DLL needs beyond the library, the stand-in game, the template and
# the guide.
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
  include/hostkit_standin/standins/host/game_layout.hpp)
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB standin_objects RELATIVE "${PREFIX}" "${PREFIX}/lib/hostkit_standin/*/*/*/*.obj"
  "${PREFIX}/lib/hostkit_standin/*/*/*.obj" "${PREFIX}/lib/hostkit_standin/*/*.obj")
if(NOT standin_objects)
  message(FATAL_ERROR "the stand-in game's objects are not installed under lib/hostkit_standin")
endif()

# include/hostkit holds the kit's two header folders and nothing else, each
# with every header of its source folder.
file(GLOB include_entries RELATIVE "${PREFIX}/include/hostkit" "${PREFIX}/include/hostkit/*")
list(SORT include_entries)
if(NOT include_entries STREQUAL "injector;shared")
  message(FATAL_ERROR "include/hostkit holds ${include_entries}, not just injector and shared")
endif()
foreach(part injector shared)
  file(GLOB source_headers RELATIVE "${SOURCE_DIR}/${part}" "${SOURCE_DIR}/${part}/*.hpp")
  file(GLOB installed RELATIVE "${PREFIX}/include/hostkit/${part}" "${PREFIX}/include/hostkit/${part}/*")
  list(SORT source_headers)
  list(SORT installed)
  if(NOT source_headers STREQUAL installed)
    message(FATAL_ERROR "include/hostkit/${part} holds ${installed}, not ${source_headers}")
  endif()
endforeach()
file(GLOB include_roots RELATIVE "${PREFIX}/include" "${PREFIX}/include/*")
list(SORT include_roots)
if(NOT include_roots STREQUAL "hostkit;hostkit_standin")
  message(FATAL_ERROR "include/ holds ${include_roots}")
endif()
message(STATUS "installed the kit into ${PREFIX}")
