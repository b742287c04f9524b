#!/bin/sh
# Runs a Windows program under wine64, quietly, in a prefix of its own that the first
# caller creates while later callers wait: CTest runs many at once.
set -e
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 package keeps the loader out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver64)}"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zorv-util-time/wine}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >/dev/null 2>&1
            "$WINESERVER" --wait
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
