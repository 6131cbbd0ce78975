# shellcheck shell=bash
# The start dialog and the license prompt at 144, 192 and 96 DPI (wine's
# LogPixels): screen shots dpi-<dpi>-license.png and dpi-<dpi>-start.png
# in out/screens/ to look at (text sharp, nothing clipped, the banner
# filling its place). The DPI is read when wine starts, so the server is
# restarted around each setting; the case ends at 96 with the usual
# desktop, as it began: the larger desktop it uses has room for the
# dialogs at 192 DPI.
# Sourced by run_gui_tests.sh.

set_desktop() {
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$1" /f >/dev/null 2>&1
  echo "$1+0+0" >"$WORK/screen-geometry"
}

set_dpi() {
  timeout 60 "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  timeout 60 "$WINE" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w >/dev/null 2>&1
  "$WINESERVER" -p >/dev/null 2>&1
}

c=dpi
mkdir -p "$WORK/$c"
cat >"$WORK/$c/script.txt" <<'SCRIPT'
Title=Tamblo DPI test
Text
{
<b>Scaled text</b> in the start dialog: the banner on the left fills its place.
}
License=Terms of use
{
You agree to <b>everything</b>.
}
Path=C:\tamblo-dpi-test
SCRIPT
make_installer $c --host none --script "$WORK/$c/script.txt" --text a.txt=alpha && {
  for dpi in 144 192 96; do
    if [ $dpi = 96 ]; then set_desktop 1024x768; else set_desktop 1600x1200; fi
    set_dpi $dpi
    drive "$c" DPI=$dpi <<'STEPS'
start ${EXE}
window "Terms of use" class=#32770
text 101 contains "You agree to everything"
screenshot dpi-${DPI}-license
click 1
window "Tamblo DPI test" class=#32770
text 103 contains "Scaled text"
screenshot dpi-${DPI}-start
click 2
exit 255
STEPS
  done
}
