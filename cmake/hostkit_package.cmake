# The kit as a package for plug-ins of other projects: install rules (all in
# the component "hostkit"), and the same package offered inside this build to
# a project that adds the kit with add_subdirectory or FetchContent.
#
# Installed, under the prefix:
#   lib/libhostkit.a                        the kit
#   include/hostkit/injector, .../shared    its headers, included as
#                                           "injector/hooking.hpp", ...
#   lib/cmake/hostkit/                      the package: config and version
#                                           files, targets, hostkit_add_plugin,
#                                           the mingw-w64 i686 toolchain file
#   share/hostkit/                          what a plug-in's DLL needs beyond
#                                           the library (the plug-in runtime,
#                                           the version resource's template),
#                                           the guide and the plug-in template
#   include/hostkit_standin, lib/hostkit_standin
#                                           the stand-in game (hostkit::standin,
#                                           which carries C++20 to a test that
#                                           links it alone), where this build
#                                           has it
include(CMakePackageConfigHelpers)

set(HOSTKIT_INSTALL_CMAKEDIR lib/cmake/hostkit)
set(HOSTKIT_INSTALL_DATADIR share/hostkit)

install(TARGETS hostkit EXPORT hostkitTargets
  ARCHIVE DESTINATION lib COMPONENT hostkit
  INCLUDES DESTINATION include/hostkit)
foreach(part injector shared)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${part}/ DESTINATION include/hostkit/${part}
    COMPONENT hostkit FILES_MATCHING PATTERN "*.hpp")
endforeach()

if(TARGET hostkit_standin)
  install(TARGETS hostkit_standin EXPORT hostkitTargets
    OBJECTS DESTINATION lib/hostkit_standin COMPONENT hostkit)
  install(FILES ${PROJECT_SOURCE_DIR}/standins/host/host_standins.hpp
    ${PROJECT_SOURCE_DIR}/standins/host/game_layout.hpp
    DESTINATION include/hostkit_standin/standins/host COMPONENT hostkit)
endif()

install(EXPORT hostkitTargets NAMESPACE hostkit:: DESTINATION ${HOSTKIT_INSTALL_CMAKEDIR}
  COMPONENT hostkit)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/hostkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/hostkitConfig.cmake
  INSTALL_DESTINATION ${HOSTKIT_INSTALL_CMAKEDIR}
  PATH_VARS HOSTKIT_INSTALL_CMAKEDIR HOSTKIT_INSTALL_DATADIR)
# A plug-in built for kit 1.x builds with any later 1.x. The config file
# itself turns away a configure for anything but 32-bit x86 Windows, with the
# reason, so the version check does not look at the architecture.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/hostkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${PROJECT_BINARY_DIR}/package/hostkitConfig.cmake
  ${PROJECT_BINARY_DIR}/package/hostkitConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/hostkit_plugin.cmake
  ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
  DESTINATION ${HOSTKIT_INSTALL_CMAKEDIR} COMPONENT hostkit)
install(FILES ${PROJECT_SOURCE_DIR}/plugin_runtime/module_runtime.cpp
  DESTINATION ${HOSTKIT_INSTALL_DATADIR}/plugin_runtime COMPONENT hostkit)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/plugin_version.rc.in ${PROJECT_SOURCE_DIR}/docs/writing_a_plugin.md
  DESTINATION ${HOSTKIT_INSTALL_DATADIR} COMPONENT hostkit)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/template/ DESTINATION ${HOSTKIT_INSTALL_DATADIR}/template
  COMPONENT hostkit)

# Inside this build, find_package(hostkit) finds the targets made here (their
# hostkit:: aliases) and the version rule above, so a project that adds the
# kit with add_subdirectory or FetchContent uses it exactly as the installed
# package.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/hostkit-config.cmake
  "# hostkit from the build of ${PROJECT_SOURCE_DIR}: its targets and\n"
  "# hostkit_add_plugin() are defined there already.\n")
write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/hostkit-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
