# Settings of this repository's own Windows targets (the plug-ins, stand-ins,
# tests, benchmarks): not used when another project adds the kit.

# Test programs and stand-ins load with no runtime DLL: the C and C++
# runtimes and winpthreads are linked in, as in every plug-in.
add_link_options(-static -static-libgcc -static-libstdc++)

# Deliverables land in dist/ at the repo root; everything else that runs
# (stand-ins, tests) sits next to them in the build's bin/ folder.
set(DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The product name every plug-in of this repository carries in its version
# resource.
set(PLUGIN_PRODUCT_NAME "hostkit plug-ins")

# add_plugin(name SOURCES ... DESCRIPTION text): one of this repository's
# plug-ins, built as every plug-in is (hostkit_add_plugin), with this
# repository's product name, and copied into dist/ after each build.
function(add_plugin name)
  hostkit_add_plugin(${name} ${ARGN} PRODUCT "${PLUGIN_PRODUCT_NAME}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIST_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${DIST_DIR}/
    VERBATIM)
endfunction()

# 32-bit float arithmetic exactly as written: single-precision SSE instead of
# the x87 stack's wider intermediates (SSE1 is on every CPU the game runs on).
# The kit carries the same flags to every plug-in that links it.
add_compile_options(-msse -mfpmath=sse)
