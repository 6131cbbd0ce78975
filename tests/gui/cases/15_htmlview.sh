# shellcheck shell=bash
# The HTML text view's container site (tests/gui/htmlview_check.cpp
# --site-only), built for the stub's architecture against the stub's engine
# library: its answers to the browser control (download restrictions, links
# sent to the user's browser, no navigation inside the installer), put to it
# directly. Sourced by run_gui_tests.sh, which provides $WORK, $STUB, $ROOT,
# $HERE and $WINE.

c=htmlview
mkdir -p "$WORK/$c"
stub_build=$(dirname "$STUB")
compiler=x86_64-w64-mingw32-g++
if i686-w64-mingw32-objdump -f "$STUB" 2>/dev/null | grep -q 'pei-i386'; then compiler=i686-w64-mingw32-g++; fi
check_exe="$WORK/$c/htmlview_check.exe"
if ! "$compiler" -std=c++20 -Os -fno-exceptions -fno-rtti -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
  -I"$ROOT/src" -I"$ROOT" "$HERE/htmlview_check.cpp" "$ROOT/src/shell/win32/HtmlView.cpp" \
  -L"$stub_build" -lqozengine -static -lole32 -loleaut32 -luuid -lcomctl32 -lgdi32 -lshell32 \
  -o "$check_exe" >"$WORK/$c/build.log" 2>&1; then
  fail "$c: building the check" "$(head -20 "$WORK/$c/build.log")"
else
  for mode in --site-only; do
    if (cd "$WORK/$c" && timeout 120 "$WINE" "$check_exe" "$mode" </dev/null >"$WORK/$c/run$mode.log" 2>&1); then
      pass "$c $mode"
    else
      fail "$c $mode" "$(tr -d '\r' <"$WORK/$c/run$mode.log" | grep -v '^[0-9a-f]*:err:' | head -20)"
    fi
  done
fi
