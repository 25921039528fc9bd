# Sourced by ./dev: set-up. Installs what is missing, quietly, only when
# missing, and generates the Unix locales the tests run under.
# shellcheck shell=bash

missing_packages() {
  local need=()
  command -v cmake >/dev/null || need+=(cmake)
  command -v ctest >/dev/null || need+=(cmake)
  command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
  command -v clang++ >/dev/null || need+=(clang)
  [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' || need+=(wine wine32:i386)
  command -v wine >/dev/null || need+=(wine)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-14-dev)
  command -v zip >/dev/null || need+=(zip)
  command -v clang-tidy >/dev/null || need+=(clang-tidy)
  command -v cppcheck >/dev/null || need+=(cppcheck)
  command -v clang-format >/dev/null || need+=(clang-format)
  [ -f /usr/share/i18n/locales/ja_JP ] || need+=(locales)
  printf '%s\n' "${need[@]}" | sort -u | tr '\n' ' '
}

ensure_tools() {
  local need
  need=$(missing_packages)
  [ -z "${need// /}" ] && return 0
  say "installing: $need"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "need root (or sudo) to install: $need"
    sudo=sudo
  fi
  if [[ "$need" == *i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 || die "could not add the i386 architecture"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null || die "apt-get update failed; is a package mirror reachable?"
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $need >/dev/null ||
    die "apt-get could not install: $need"
  need=$(missing_packages)
  [ -z "${need// /}" ] || die "still missing after installing: $need"
}

# Wine takes a process's ANSI code page from the Unix locale; the tests of
# install folders in other languages run under these (1252, 1251, 932). The
# settings reader's native test needs a locale with a decimal comma (de_DE).
test_locales=(en_US ru_RU ja_JP de_DE)

ensure_locales() {
  local sudo="" name
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  for name in "${test_locales[@]}"; do
    locale -a 2>/dev/null | grep -qx "$name.utf8" && continue
    say "generating the locale $name.UTF-8"
    $sudo localedef -i "$name" -c -f UTF-8 "$name.UTF-8" || die "could not generate $name.UTF-8"
  done
}
