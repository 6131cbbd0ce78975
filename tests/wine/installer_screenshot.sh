#!/bin/bash
# Builds the sample Windows installer (demo/installer) with `qoz sfx` and the
# x86_64 stub, starts it under wine64 on a virtual display and saves a
# picture of its start dialog: the README's screenshot.
#
#   tests/wine/installer_screenshot.sh <path-to-host-qoz> [<output.png>]
#
# Needs wine64, xvfb, xdotool and imagemagick. Default output:
# docs/installer-windows.png.
set -eu

QOZ=$(readlink -f "$1")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${2:-$ROOT/docs/installer-windows.png}
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
for tool in "$WINE" "$WINESERVER" "$(command -v Xvfb)" "$(command -v xdotool)" "$(command -v import)"; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "needs wine64, xvfb, xdotool and imagemagick" >&2
    exit 2
  fi
done

WORK=$(mktemp -d /tmp/qoz-screenshot.XXXXXX)
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
xvfb_pid=
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$QOZ" sfx -o "$WORK/tamblo-demo-setup.exe" --stub windows64 -r -z"$ROOT/demo/installer/windows.txt" \
  "$ROOT/demo/installer/files/." >/dev/null
timeout 300 "$WINE" wineboot -i </dev/null >/dev/null 2>&1
"$WINESERVER" -w

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$WORK/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do
  [ -s "$WORK/display" ] && break
  sleep 0.2
done
export DISPLAY=:$(head -1 "$WORK/display")
"$WINE" "$WORK/tamblo-demo-setup.exe" </dev/null >/dev/null 2>&1 &
window=
for _ in $(seq 1 120); do
  window=$(xdotool search --name "Tamblo Demo" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "the installer's window did not appear" >&2
  exit 1
fi
sleep 2 # the dialog draws its text after it appears
mkdir -p "$(dirname "$OUT")"
import -window "$window" "$OUT"
echo "$OUT"
