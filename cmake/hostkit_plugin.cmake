# hostkit_add_plugin(): a plug-in DLL built on the kit, as the game loads it.
#
# Included by the kit's own build and by the installed package's config file.
# The includer first sets, for the files a plug-in's DLL needs beyond the
# library:
#   _hostkit_runtime_source    the plug-in runtime (module_runtime.cpp)
#   _hostkit_version_template  the version resource's template (.rc.in)
#   _hostkit_toolchain_file    the mingw-w64 i686 toolchain file, for messages
# They are kept as global properties, so that the function finds them from
# any directory of any project that calls it.
include_guard(GLOBAL)

set_property(GLOBAL PROPERTY HOSTKIT_RUNTIME_SOURCE "${_hostkit_runtime_source}")
set_property(GLOBAL PROPERTY HOSTKIT_VERSION_TEMPLATE "${_hostkit_version_template}")
set_property(GLOBAL PROPERTY HOSTKIT_TOOLCHAIN_FILE "${_hostkit_toolchain_file}")

# Why this configure cannot build plug-ins, in `out`; empty when it can. The
# game is a 32-bit x86 Windows program: its plug-ins are 32-bit x86 DLLs.
function(_hostkit_target_problem out)
  set(problem "")
  if(NOT WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4 OR CMAKE_SYSTEM_PROCESSOR MATCHES "[Aa][Rr][Mm]")
    get_property(toolchain GLOBAL PROPERTY HOSTKIT_TOOLCHAIN_FILE)
    set(processor "${CMAKE_SYSTEM_PROCESSOR}")
    if(CMAKE_SIZEOF_VOID_P)
      math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
      string(APPEND processor ", ${bits}-bit")
    endif()
    string(CONCAT problem
      "hostkit builds plug-ins for the game, 32-bit x86 Windows DLLs, but this configure "
      "targets ${CMAKE_SYSTEM_NAME} (${processor}). Configure with the mingw-w64 i686 "
      "toolchain file: cmake -DCMAKE_TOOLCHAIN_FILE=${toolchain} ... (it names Debian's "
      "i686-w64-mingw32 cross compilers), or build in an MSYS2 MINGW32 shell.")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# The resource compiler of this toolchain: the RC compiler if the project has
# one, else the windres that goes with the C++ compiler.
function(_hostkit_windres out)
  if(CMAKE_RC_COMPILER)
    set(${out} "${CMAKE_RC_COMPILER}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  get_filename_component(compiler_name "${CMAKE_CXX_COMPILER}" NAME)
  set(names windres)
  if(compiler_name MATCHES "^(.*-)g\\+\\+")
    list(PREPEND names "${CMAKE_MATCH_1}windres")
  endif()
  find_program(HOSTKIT_WINDRES NAMES ${names} HINTS "${compiler_dir}")
  if(NOT HOSTKIT_WINDRES)
    message(FATAL_ERROR "hostkit: no resource compiler (windres) beside ${CMAKE_CXX_COMPILER}")
  endif()
  set(${out} "${HOSTKIT_WINDRES}" PARENT_SCOPE)
endfunction()

# hostkit_add_plugin(name SOURCES file... [VERSION x.y.z] [DESCRIPTION text]
#                    [PRODUCT text])
#
# The plug-in DLL `name`.dll: linked with the kit (hostkit::hostkit), the C
# and C++ runtimes linked in so that the game needs no DLL of ours, nothing
# exported, symbols stripped, the plug-in runtime compiled in (it keeps
# repeated loads from leaking, keeps console-only runtime code out, and lets
# the kit take its hooks down safely when the DLL unloads), and a version
# resource that Windows shows under the file's Properties: VERSION (default:
# the project's version), DESCRIPTION (default: the name) and PRODUCT
# (default: the name). A plug-in that does not define
# hostkit::kit_default_plugin_name carries `name` as its name. Every plug-in
# keeps a log, `name`.log beside its DLL (shared/plugin_log.hpp), with
# nothing to write for it.
function(hostkit_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION;DESCRIPTION;PRODUCT" "SOURCES")
  _hostkit_target_problem(problem)
  if(problem)
    message(FATAL_ERROR "hostkit_add_plugin(${name}): ${problem}")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hostkit_add_plugin(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}; "
      "it takes SOURCES, VERSION, DESCRIPTION and PRODUCT")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "hostkit_add_plugin(${name}): no source files; name them after SOURCES, "
      "as in hostkit_add_plugin(${name} SOURCES ${name}.cpp)")
  endif()
  if(NOT name MATCHES "^[A-Za-z0-9_.+-]+$")
    message(FATAL_ERROR "hostkit_add_plugin(${name}): a plug-in's name is its DLL's file name: "
      "letters, digits and _ . + - only")
  endif()

  set(version "${arg_VERSION}")
  if(version STREQUAL "")
    set(version "${PROJECT_VERSION}")
  endif()
  if(version STREQUAL "")
    set(version 0.0.0)
  endif()
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "hostkit_add_plugin(${name}): VERSION ${version} is not one to four "
      "numbers joined by dots, as in 1.2.0")
  endif()
  string(REPLACE "." ";" parts "${version}")
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "hostkit_add_plugin(${name}): each number of VERSION ${version} must "
        "be at most 65535")
    endif()
  endforeach()
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts "," plugin_file_version_numbers)
  list(JOIN parts "." plugin_file_version)
  set(plugin_product_version "${version}")

  set(plugin_name "${name}")
  set(plugin_description "${arg_DESCRIPTION}")
  if(plugin_description STREQUAL "")
    set(plugin_description "${name}")
  endif()
  set(plugin_product "${arg_PRODUCT}")
  if(plugin_product STREQUAL "")
    set(plugin_product "${name}")
  endif()
  # A quote inside a resource string is written twice.
  string(REPLACE "\"" "\"\"" plugin_description "${plugin_description}")
  string(REPLACE "\"" "\"\"" plugin_product "${plugin_product}")

  get_property(runtime GLOBAL PROPERTY HOSTKIT_RUNTIME_SOURCE)
  get_property(version_template GLOBAL PROPERTY HOSTKIT_VERSION_TEMPLATE)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}_hostkit")
  file(MAKE_DIRECTORY "${generated}")

  # The name and version the plug-in was built under (the name is its log's
  # file name, and the one the kit falls back on when the plug-in gives none
  # of its own), and its log, made before any other object of the plug-in.
  file(CONFIGURE OUTPUT "${generated}/plugin_identity.cpp" CONTENT
"// Generated by hostkit_add_plugin(${name}): the name and version this plug-in
// was built under, and its log.
#include \"shared/kit_context.hpp\"
#include \"shared/plugin_log.hpp\"

namespace hostkit {
const char kit_plugin_target_name[] = \"${name}\";
const char kit_plugin_version[] = \"${version}\";
}  // namespace hostkit

namespace {
// Made first of all the plug-in's objects (the highest priority a program
// may give), so that every note of the plug-in's start-up lands in the log.
[[maybe_unused]] const hostkit::PluginLog plugin_log __attribute__((init_priority(101)))(
    hostkit::kit_plugin_target_name, hostkit::kit_plugin_version);
}  // namespace
")

  # The version resource, compiled by windres into an object of its own: the
  # calling project need not enable the RC language.
  configure_file("${version_template}" "${generated}/version.rc" @ONLY)
  _hostkit_windres(windres)
  set(resource "${generated}/version.res.obj")
  add_custom_command(OUTPUT "${resource}"
    COMMAND "${windres}" -O coff -i "${generated}/version.rc" -o "${resource}"
    DEPENDS "${generated}/version.rc"
    COMMENT "Version resource of ${name}.dll"
    VERBATIM)
  set_source_files_properties("${resource}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

  add_library(${name} SHARED ${arg_SOURCES} "${runtime}" "${generated}/plugin_identity.cpp"
    "${resource}")
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE hostkit::hostkit)
  # No export table (ld would export every symbol otherwise); pthread_once
  # through the runtime's own (see module_runtime.cpp); no symbols.
  target_link_options(${name} PRIVATE -Wl,--exclude-all-symbols -Wl,--wrap=pthread_once -s)
endfunction()
