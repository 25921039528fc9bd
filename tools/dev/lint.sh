# Sourced by ./dev: static analysis of our code.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

# Our sources (not the tests, not GoogleTest), as the cross build compiles them.
lint_dirs=(injector shared aimcam viewfix tools soak)

lint_files() {
  local dirs
  dirs=$(IFS='|'; echo "${lint_dirs[*]}")
  grep -o '"file": "[^"]*"' build/mingw/compile_commands.json | sed 's/^"file": "//; s/"$//' |
    grep -E "^$root/($dirs)/.*\.cpp$" | sort -u
}

# clang-tidy (.clang-tidy) over the cross build's compile database, parsed as
# 32-bit mingw code with the cross compiler's C++ and Windows headers (clang's
# own builtin headers instead of GCC's), then cppcheck. Any finding fails.
run_lint() {
  local includes=() dir
  while read -r dir; do
    case "$dir" in
      */c++*|*/i686-w64-mingw32/include) includes+=("--extra-arg=-isystem$dir") ;;
    esac
  done < <(i686-w64-mingw32-g++-posix -xc++ -E -v - </dev/null 2>&1 |
             sed -n '/search starts here:/,/End of search list/p' | sed -n 's/^ //p')
  local status=0 files
  files=$(lint_files)
  say "clang-tidy: $(wc -l <<<"$files") files"
  local log
  log=$(mktemp)
  xargs -P "$jobs" -n 4 clang-tidy --quiet -p build/mingw \
    --extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdlibinc "${includes[@]}" \
    <<<"$files" >"$log" 2>&1 || status=1
  grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
  rm -f "$log"
  say "cppcheck"
  # useStlAlgorithm is left out: a plain loop over a small table reads as
  # clearly as the algorithm it could be.
  cppcheck --std=c++20 --enable=warning,performance,portability,style --inline-suppr \
    --error-exitcode=1 --quiet -j "$jobs" -I . --platform=win32A -D__i386__ -D_WIN32 \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm "${lint_dirs[@]}" || status=1
  [ $status -eq 0 ] && say "static analysis: no findings"
  return $status
}
