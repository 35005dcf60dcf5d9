#!/bin/sh
# Runs a Windows program under Wine, through the loader that DESCTREE_WINE_LOADER names
# (/usr/lib/wine/wine for 32-bit programs, /usr/lib/wine/wine64 for 64-bit ones), in the
# prefix that WINEPREFIX names. Run by hand, without them, it takes the loader that fits the
# program's format and Wine's own prefix, ~/.wine.
# A test run starts the prefix's server before its first program and stops it after the last
# (wine_server.py), so this only runs the program. Where no server runs (a run by hand, say),
# one is started first, as the test run does: without standard streams, so that it never
# holds the caller's pipes open, and with no time limit, so that no program meets it shutting
# down; it stays until `wine_server.py stop` or `wineserver -k`. Its first program, a plain
# wineboot, boots the prefix (see wine_server.py).
if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGUMENT...]" >&2
  exit 2
fi

# The optional header's magic, after the PE signature at the offset that 0x3c holds:
# 0x10b for a 32-bit program, 0x20b for a 64-bit one.
pe_magic() {
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] && od -An -tx2 -j$((pe + 24)) -N2 "$1" 2>/dev/null | tr -d ' '
}

if [ -z "${DESCTREE_WINE_LOADER:-}" ]; then
  case $(pe_magic "$1") in
    010b) DESCTREE_WINE_LOADER=/usr/lib/wine/wine ;;
    020b) DESCTREE_WINE_LOADER=/usr/lib/wine/wine64 ;;
    *) echo "$0: $1 is no Windows program; DESCTREE_WINE_LOADER names the loader" >&2
       exit 2 ;;
  esac
fi
loader=$DESCTREE_WINE_LOADER
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"
export WINELOADER="$loader"  # the loader for the programs that Wine itself starts
if wineserver -p </dev/null >/dev/null 2>&1; then
  if ! "$loader" wineboot </dev/null >"$WINEPREFIX.log" 2>&1; then
    cat "$WINEPREFIX.log" >&2
    exit 1
  fi
fi
exec "$loader" "$@"
