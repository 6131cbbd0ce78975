# shellcheck shell=bash
# Sourced by the wine test scripts: sets WINE and WINESERVER to the 64-bit
# wine and its server (values already in the environment win); either
# stays empty when wine is not installed.
WINE=${WINE:-}
for c in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [ -z "$WINE" ] && [ -n "$c" ] && [ -x "$c" ]; then WINE=$c; fi
done
WINESERVER=${WINESERVER:-}
for c in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver 2>/dev/null)"; do
  if [ -z "$WINESERVER" ] && [ -n "$c" ] && [ -x "$c" ]; then WINESERVER=$c; fi
done
