# Sourced first by ./dev: the repository's root as the working folder, what
# every command runs with, and the two ways a command speaks.
# shellcheck shell=bash disable=SC2034  # the variables are used by the other parts

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root" || exit 1
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '==> %s\n' "$*"; }
die() { printf 'dev: %s\n' "$*" >&2; exit 1; }
