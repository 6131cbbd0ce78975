#!/bin/bash
# Drives the Windows installer stub under wine64 in a virtual X server:
# makes installers (stub + message block + archive with a script), runs
# each case's driver script (tests/gui/driver.cpp) against them, and checks
# what landed on disk against the host tool's extraction of the same
# archive (names, sizes, contents, modification times). Screen shots go to
# out/screens/, with failed-<case>.png showing the screen at a failed step.
#
#   tests/gui/run_gui_tests.sh <tamblo-sfx.exe> <host build folder>
#
# The stub may be the i686 build (the product; it needs a wine that runs
# 32-bit programs, such as Debian's wine32 beside wine64) or the x86_64
# one: the driver and the helper programs of the cases are built for the
# stub's architecture ($MINGW_CXX, $MINGW_CC), since some of what the
# driver reads from the stub's windows (a rich edit's character format)
# is only read right by a program of the same architecture.
#
# Ends with the line "N passed, M failed"; exits non-zero on any failure.
# Needs wine64, Xvfb, ImageMagick's import and the mingw-w64 compilers.
set -u

# DLLs wine must not load: no Mono or Gecko installer prompts. Without
# mshtml the stub's HTML text view falls back to its plain-text rendering.
WINE_DLL_OVERRIDES="mscoree,mshtml="
# Upper bounds for one case and for all of them, so that nothing can hang
# CI; cases left when the whole time is up count as failed.
CASE_SECONDS=180
TOTAL_SECONDS=1200

if [ $# -ne 2 ]; then
  echo "usage: $0 <tamblo-sfx.exe> <host build folder>" >&2
  exit 2
fi
STUB=$(readlink -f "$1")
HOST_BUILD=$(readlink -f "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# shellcheck disable=SC2034 # used by the cases
DATA=$ROOT/tests/data
MAKE_INSTALLER=$HOST_BUILD/tests/gui_make_installer
HOST_QOZ=$HOST_BUILD/qoz
for f in "$STUB" "$MAKE_INSTALLER" "$HOST_QOZ"; do
  if [ ! -f "$f" ]; then
    echo "missing: $f" >&2
    exit 2
  fi
done

# The PE machine of a program: 8664 (x86_64) or 014c (i386).
pe_machine() {
  local off
  off=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((off + 4)) -N2 "$1" | tr -d ' '
}
case $(pe_machine "$STUB") in
  8664) STUB_ARCH=x86_64 ;;
  014c) STUB_ARCH=i686 ;;
  *) echo "$STUB is not an i686 or x86_64 Windows program" >&2; exit 2 ;;
esac
MINGW_CXX=$STUB_ARCH-w64-mingw32-g++
MINGW_CC=$STUB_ARCH-w64-mingw32-gcc
export STUB_ARCH MINGW_CXX MINGW_CC

# shellcheck source=tests/wine/find-wine.sh
. "$HERE/../wine/find-wine.sh"
for tool in Xvfb import "$MINGW_CXX" "$MINGW_CC"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done
if [ -z "$WINE" ] || [ -z "$WINESERVER" ]; then
  echo "wine64 not found (apt-get install wine64)" >&2
  exit 2
fi

export LC_ALL=C.UTF-8
WORK=$(mktemp -d /tmp/tamblo-gui.XXXXXX)
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="$WINE_DLL_OVERRIDES"
export WINEARCH=win64
SCREENS=$ROOT/out/screens
mkdir -p "$SCREENS"
rm -f "$SCREENS"/*.req "$SCREENS"/failed-*.png

XVFB_PID=
WATCHER_PID=
cleanup() {
  [ -n "$WATCHER_PID" ] && kill "$WATCHER_PID" 2>/dev/null
  "$WINESERVER" -k >/dev/null 2>&1
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the X server, wine and the tools ------------------------------------
for n in $(seq 61 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  # Room for a larger wine desktop (the DPI case); the shots are cut to
  # the desktop's size, $WORK/screen-geometry.
  Xvfb ":$n" -screen 0 2048x1536x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    export DISPLAY=":$n"
    break
  fi
  XVFB_PID=
done
if [ -z "$XVFB_PID" ]; then
  echo "cannot start Xvfb" >&2
  exit 2
fi
echo "display $DISPLAY, wine $WINE, stub $STUB_ARCH"

# Wine mirrors shortcuts into the desktop's menus under the XDG folders:
# they are kept inside $WORK, like everything else the tests make.
export XDG_DATA_HOME="$WORK/xdg/data" XDG_CONFIG_HOME="$WORK/xdg/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
if ! timeout 300 "$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1; then
  cat "$WORK/wineboot.log" >&2
  echo "wineboot failed" >&2
  exit 2
fi
# The prefix's user folders (Desktop, ...) are links into $HOME: made
# plain folders, so that shortcuts the installers make stay in the prefix.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
done
# A virtual desktop: wine then draws captions and frames itself, so the
# screen shots show what a user sees even without a window manager.
timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
"$WINESERVER" -k >/dev/null 2>&1
"$WINESERVER" -p >/dev/null 2>&1

DRIVER=$WORK/driver.exe
if ! "$MINGW_CXX" -std=c++17 -O1 -Wall -Wextra -static "$HERE/driver.cpp" -lshell32 \
  -o "$DRIVER" >"$WORK/driver-build.log" 2>&1; then
  cat "$WORK/driver-build.log" >&2
  echo "building the driver failed" >&2
  exit 2
fi

# Takes a screen shot for each request file the driver writes, of the
# wine desktop at the screen's top left corner (its size in
# $WORK/screen-geometry: a case may change it).
echo 1024x768+0+0 >"$WORK/screen-geometry"
(
  while true; do
    for req in "$SCREENS"/*.req; do
      [ -e "$req" ] || continue
      name=$(basename "$req" .req)
      timeout 30 import -window root -crop "$(cat "$WORK/screen-geometry")" +repage "$SCREENS/$name.part.png" >/dev/null 2>&1 &&
        mv "$SCREENS/$name.part.png" "$SCREENS/$name.png"
      rm -f "$req"
    done
    sleep 0.2
  done
) &
WATCHER_PID=$!

# ---- results --------------------------------------------------------------
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; shift; for line in "$@"; do echo "     $line"; done; }

# Unix path -> the same path through wine's Z: drive.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

START_MARK="$WORK/start-mark"
touch "$START_MARK"
sleep 1

# One line per file and folder under $1: type, name, size, modification
# time. Folders without a time of their own in the archive show as "new".
tree_of() {
  (cd "$1" && find . -mindepth 1 \( -newer "$START_MARK" -printf '%y %P %s new\n' \) -o \
    -printf '%y %P %s %TY-%Tm-%Td %.15TT\n' | sed 's/^d \(.*\) [0-9]* /d \1 - /' | LC_ALL=C sort)
}

# Compares the tree $2 with the tree $3 that the host tool made;
# "notimes" as $4 leaves the times out (copies made by other programs).
compare_trees() {
  local label=$1 want=$2 got=$3 fields=1-4
  [ "${4:-}" = notimes ] && fields=1-3
  if [ ! -d "$got" ]; then
    fail "$label: files" "no folder $got"
    return
  fi
  if ! diff <(tree_of "$want" | cut -d' ' -f1-3) <(tree_of "$got" | cut -d' ' -f1-3) >"$WORK/diff" 2>&1; then
    fail "$label: names, folders and sizes" "$(head -20 "$WORK/diff")"
    return
  fi
  local f bad=
  while IFS= read -r f; do
    cmp -s "$want/$f" "$got/$f" || bad="$bad $f"
  done < <(cd "$want" && find . -type f -printf '%P\n')
  if [ -n "$bad" ]; then
    fail "$label: contents" "differ:$bad"
  elif ! diff <(tree_of "$want" | cut -d' ' -f"$fields") <(tree_of "$got" | cut -d' ' -f"$fields") >"$WORK/diff" 2>&1; then
    fail "$label: modification times" "$(head -20 "$WORK/diff")"
  else
    pass "$label: files, contents and times"
  fi
}

# make_installer <case> [--host <switch>] <maker options...>: makes
# $WORK/<case>/setup.exe, and the host tool's extraction of its archive in
# $WORK/<case>/expected (into a copy of $WORK/<case>/existing when that
# folder exists, with the host tool's switch, e.g. -o+; "none" makes no
# extraction). Sets $EXE to the installer's Windows path.
make_installer() {
  local c=$1 switch=
  shift
  if [ "${1:-}" = --host ]; then
    switch=$2
    shift 2
  fi
  mkdir -p "$WORK/$c"
  local archive=(--archive-out "$WORK/$c/archive.qoz")
  [ "$switch" = none ] && archive=()
  if ! "$MAKE_INSTALLER" --stub "$STUB" --out "$WORK/$c/setup.exe" "${archive[@]}" "$@" >"$WORK/$c/make.log" 2>&1; then
    fail "$c: making the installer" "$(cat "$WORK/$c/make.log")"
    return 1
  fi
  EXE=$(winpath "$WORK/$c/setup.exe")
  [ "$switch" = none ] && return 0
  rm -rf "$WORK/$c/expected"
  if [ -d "$WORK/$c/existing" ]; then cp -a "$WORK/$c/existing" "$WORK/$c/expected"; fi
  # Its exit code is not looked at: damaged archives are extracted too.
  # shellcheck disable=SC2086 # the switch is one word or none
  timeout 120 "$HOST_QOZ" x $switch "$WORK/$c/archive.qoz" "$WORK/$c/expected" >"$WORK/$c/host.log" 2>&1
  return 0
}

# drive <case> <NAME=VALUE...> < script: runs the driver script from
# standard input; one result for the whole script, its steps printed.
drive() {
  local c=$1
  shift
  cat >"$WORK/$c/steps.txt"
  if [ "$SECONDS" -ge "$TOTAL_SECONDS" ]; then
    fail "$c: dialogs" "not run: the GUI tests took more than $TOTAL_SECONDS s"
    return
  fi
  # Started in the case's folder: a stub that ignores its destination
  # writes there, not into the source tree.
  (cd "$WORK/$c" && timeout "$CASE_SECONDS" "$WINE" "$DRIVER" "$(winpath "$WORK/$c/steps.txt")" EXE="$EXE" \
    SCREENS="$(winpath "$SCREENS")" CASE="$c" "$@" </dev/null >"$WORK/$c/driver.log" 2>&1)
  local rc=$?
  tr -d '\r' <"$WORK/$c/driver.log" | sed 's/^/     | /'
  if [ "$rc" -eq 0 ]; then
    pass "$c: dialogs"
  else
    local why
    why=$(tr -d '\r' <"$WORK/$c/driver.log" | grep '^FAIL' | head -1)
    [ "$rc" -eq 124 ] && why="the case took more than $CASE_SECONDS s"
    fail "$c: dialogs" "${why:-driver exit code $rc}"
    # Whatever is left of the case must not disturb the next one.
    "$WINESERVER" -k >/dev/null 2>&1
    sleep 1
    "$WINESERVER" -p >/dev/null 2>&1
  fi
}

# GUI_CASES, when set, names the case files to run (e.g. "10_start_dialog 30_errors").
for c in "$HERE"/cases/*.sh; do
  if [ -n "${GUI_CASES:-}" ] && [[ " $GUI_CASES " != *" $(basename "$c" .sh) "* ]]; then continue; fi
  # shellcheck source=/dev/null
  . "$c"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
