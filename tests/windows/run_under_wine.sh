#!/bin/sh
# Runs a Windows program under Wine, through the loader that DESCTREE_WINE_LOADER names
# (/usr/lib/wine/wine for 32-bit programs, /usr/lib/wine/wine64 for 64-bit ones), in the
# prefix that WINEPREFIX names. Without a program, only makes
# the prefix, or brings it up to date, and starts Wine in it.
# Wine's server and background processes are started first, without standard streams, and
# outlive each program for a while: so they never hold a caller's pipes open after the
# program ends, and later programs start at once. Their messages go to $WINEPREFIX.log.
loader=${DESCTREE_WINE_LOADER:?names the Wine loader}
export WINELOADER="$loader"  # the loader for the programs that Wine itself starts
if wineserver --persistent=10 </dev/null >/dev/null 2>&1 || [ $# -eq 0 ]; then
  if ! "$loader" wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1; then
    cat "$WINEPREFIX.log" >&2
    exit 1
  fi
fi
[ $# -eq 0 ] || exec "$loader" "$@"
