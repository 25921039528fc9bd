# Sourced by ./dev: the project's own Wine prefix, and one Wine session for
# a whole command.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

# A private Wine prefix for everything the project runs under Wine.
ensure_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix in ${WINEPREFIX#"$root"/}"
    mkdir -p "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}

# One Wine session for a whole command: a persistent server, and the
# session's background processes (services, devices, desktop) started by a
# first program whose output goes nowhere. A session that a test's program
# started would keep that test's output pipe open, and ctest would wait on
# the test until the session ended.
wine_session=""
start_wine_session() {
  [ -n "$wine_session" ] && return 0
  wine_session=started
  ensure_wine_prefix
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  trap stop_wine_session EXIT
}

stop_wine_session() {
  wineserver -k >/dev/null 2>&1 || true
}
