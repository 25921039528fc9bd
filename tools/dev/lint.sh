# Sourced by ./dev: static analysis of our code, and its layout.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

# Our sources (not the tests, not GoogleTest), as the cross build compiles them.
lint_dirs=(injector shared plugin_runtime aimcam viewfix template tools soak)

lint_files() {
  local dirs
  dirs=$(IFS='|'; echo "${lint_dirs[*]}")
  grep -o '"file": "[^"]*"' build/mingw/compile_commands.json | sed 's/^"file": "//; s/"$//' |
    grep -E "^$root/($dirs)/.*\.cpp$" | sort -u
}

# Every C++ file of ours, the tests, stand-ins, benchmarks and fuzz target
# too, is laid out as .clang-format says.
format_dirs=(injector shared plugin_runtime aimcam viewfix template tools soak tests standins bench fuzz)

format_files() {
  find "${format_dirs[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort
}

# clang-format's own verdict (--dry-run -Werror), told as the lines it would
# change in each file: its report repeats each such line with a caret under
# it, pages of it for a file laid out by hand. Anything else it says (about
# a broken .clang-format, say) is shown as it is.
check_format() {
  local files log status=0
  files=$(format_files)
  say "clang-format: $(wc -l <<<"$files") files"
  # Said once rather than for every file: no .clang-format (clang-format would
  # fall back to a layout of its own), or one that clang-format cannot read.
  if [ ! -f .clang-format ]; then
    printf 'dev: no .clang-format in %s\n' "$root"
    return 1
  fi
  clang-format --dump-config >/dev/null || return 1
  log=$(mktemp)
  xargs -d '\n' clang-format --dry-run -Werror <<<"$files" >/dev/null 2>"$log" || status=1
  awk '
    match($0, /:[0-9]+:[0-9]+: (error|warning): code should be clang-formatted/) {
      file = substr($0, 1, RSTART - 1)
      split(substr($0, RSTART + 1), at, ":")
      if (!(file in lines)) order[++files] = file
      else if (at[1] == last[file]) { skip = 2; next }
      lines[file] = lines[file] " " at[1]
      last[file] = at[1]
      skip = 2  # the line itself and the caret under it
      next
    }
    skip > 0 { skip--; next }
    { print }
    END {
      if (files == 0) exit
      printf "==> clang-format: %d file%s not laid out as .clang-format says " \
        "(clang-format -i FILE lays one out):\n", files, (files > 1 ? "s" : "")
      for (i = 1; i <= files; i++) {
        n = split(substr(lines[order[i]], 2), at, " ")
        text = ""
        for (k = 1; k <= n; k = j + 1) {
          for (j = k; j < n && at[j + 1] == at[j] + 1; j++) {}
          text = text (k > 1 ? ", " : "") at[k] (j > k ? "-" at[j] : "")
        }
        printf "    %s: line%s %s\n", order[i], (n > 1 ? "s" : ""), text
      }
    }
  ' "$log"
  rm -f "$log"
  return $status
}

# clang-tidy (.clang-tidy) over the cross build's compile database, parsed as
# 32-bit mingw code with the cross compiler's C++ and Windows headers (clang's
# own builtin headers instead of GCC's), then cppcheck, then the layout. Any
# finding fails.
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
  check_format || status=1
  [ $status -eq 0 ] && say "static analysis: no findings"
  return $status
}
