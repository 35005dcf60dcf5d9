#!/bin/sh
# Runs a Windows program under Wine, in the prefix that WINEPREFIX names. Without a program,
# only makes the prefix, or brings it up to date, and starts Wine in it.
# Wine's server and background processes are started first, without standard streams, and
# outlive each program for a while: so they never hold a caller's pipes open after the
# program ends, and later programs start at once. Their messages go to $WINEPREFIX.log.
if wineserver --persistent=10 </dev/null >/dev/null 2>&1 || [ $# -eq 0 ]; then
  if ! wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1; then
    cat "$WINEPREFIX.log" >&2
    exit 1
  fi
fi
[ $# -eq 0 ] || exec wine "$@"
