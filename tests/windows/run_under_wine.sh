#!/bin/sh
# Runs a Windows program under Wine, through the loader that DESCTREE_WINE_LOADER names
# (/usr/lib/wine/wine for 32-bit programs, /usr/lib/wine/wine64 for 64-bit ones), in the
# prefix that WINEPREFIX names.
# A test run starts the prefix's server before its first program and stops it after the last
# (wine_server.py), so this only runs the program. Where no server runs (a run by hand, say),
# one is started first, as the test run does: without standard streams, so that it never
# holds the caller's pipes open, and with no time limit, so that no program meets it shutting
# down; it stays until `wine_server.py stop` or `wineserver -k`. Its first program, a plain
# wineboot, boots the prefix (see wine_server.py).
loader=${DESCTREE_WINE_LOADER:?names the Wine loader}
export WINELOADER="$loader"  # the loader for the programs that Wine itself starts
if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
if wineserver -p </dev/null >/dev/null 2>&1; then
  if ! "$loader" wineboot </dev/null >"$WINEPREFIX.log" 2>&1; then
    cat "$WINEPREFIX.log" >&2
    exit 1
  fi
fi
exec "$loader" "$@"
