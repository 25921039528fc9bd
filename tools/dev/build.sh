# Sourced by ./dev: the two builds, and the release package made from the
# cross build.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

build_windows() {
  start_wine_session  # the build runs the test programs to list their tests
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$jobs"
}

build_native() {
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$jobs"
}

# The project version, as CMake has it from the project() line.
project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt
}

# dist/hostkit-plugins-VERSION.zip from what the cross build put in dist/.
make_package() {
  local version
  version=$(project_version)
  [ -n "$version" ] || die "no project version in build/mingw/CMakeCache.txt"
  cmake -DVERSION="$version" -DSOURCE_DIR="$root" \
    "-DPLUGINS=$root/dist/aimcam.dll;$root/dist/viewfix.dll" \
    -DAIMSETS="$root/build/mingw/bin/aimsets.exe" -DOUT_DIR="$root/dist" \
    -P package/make_package.cmake >/dev/null
  say "made dist/hostkit-plugins-$version.zip:"
  unzip -l "dist/hostkit-plugins-$version.zip" 2>/dev/null || cmake -E tar tvf "dist/hostkit-plugins-$version.zip"
}
