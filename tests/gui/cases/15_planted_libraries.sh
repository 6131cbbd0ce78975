# shellcheck shell=bash
# Libraries planted where the installer is started from (a download folder
# others can write to) and in its destination, under the names of libraries
# that the stub or the system loads on demand, with wine told to prefer a
# library from the program's folder, as Windows does for every library
# outside its known-libraries list. None of them may be loaded: the stub
# looks up libraries in the system folder only. Left out are libraries
# that wine's own libraries load at process start, before the stub runs,
# where Windows' do not: version.dll (from wine's user32), uxtheme.dll
# (from its display driver) with msimg32.dll (from wine's uxtheme), and
# compstui.dll (from wine's winspool, an import of its comdlg32).
# Sourced by run_gui_tests.sh.

c=planted-libraries
planted="riched20 riched32 dwmapi cryptbase actxprxy propsys windowscodecs usp10 dbghelp profapi"
markers="$WINEPREFIX/drive_c/planted-markers.txt"
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c" "$dest"
built=yes
for n in $planted; do
  if ! "$MINGW_CC" -shared -O1 -DMARKER_NAME="\"$n\"" -DMARKER_FILE='"C:\\planted-markers.txt"' \
    "$HERE/marker_dll.c" -o "$WORK/$c/$n.dll" >"$WORK/$c/marker-build.log" 2>&1; then
    fail "$c: building the marker library $n" "$(head -5 "$WORK/$c/marker-build.log")"
    built=
  fi
  cp "$WORK/$c/$n.dll" "$dest/$n.dll" 2>/dev/null
done
cat >"$WORK/$c/script.txt" <<SCRIPT
Title=Tamblo planted libraries
Text=<b>Installs</b> one file.
Path=$(winpath "$dest")
Overwrite=1
Shortcut=D, a.txt, , Planted test, Tamblo planted
Setup=cmd.exe /c echo ran>setup-ran.txt
SCRIPT
overrides="$WINE_DLL_OVERRIDES;$(tr ' ' ',' <<<"$planted")=n,b"
[ -n "$built" ] && make_installer $c --host none --script "$WORK/$c/script.txt" --text a.txt=alpha && {
  rm -f "$markers"
  WINEDLLOVERRIDES="$overrides" drive $c <<'STEPS'
start ${EXE}
window "Tamblo planted libraries" class=#32770
text 103 contains "one file"
click 1
exit 0 timeout=120000
STEPS
  # Setup is started, not waited for: give it time to write its line, and
  # let it finish before the silent run, whose Setup writes the same file.
  wait_for_setup() {
    for _ in $(seq 40); do grep -q ran "$dest/setup-ran.txt" 2>/dev/null && return 0; sleep 0.5; done
    return 1
  }
  if [ "$(cat "$dest/a.txt" 2>/dev/null)" = alpha ] && wait_for_setup; then
    pass "planted-libraries: installed and Setup ran"
  else
    fail "planted-libraries: installed and Setup ran" "a.txt: $(cat "$dest/a.txt" 2>&1)" "setup-ran.txt: $(cat "$dest/setup-ran.txt" 2>&1)"
  fi
  c=planted-libraries-silent
  mkdir -p "$WORK/$c"
  rm -f "$dest/a.txt" "$dest/setup-ran.txt"
  WINEDLLOVERRIDES="$overrides" drive $c <<'STEPS'
start ${EXE} args=/s
nowindow 60000
exit 0 timeout=120000
STEPS
  if [ "$(cat "$dest/a.txt" 2>/dev/null)" = alpha ] && wait_for_setup; then
    pass "planted-libraries-silent: installed and Setup ran"
  else
    fail "planted-libraries-silent: installed and Setup ran" "a.txt: $(cat "$dest/a.txt" 2>&1)" "setup-ran.txt: $(cat "$dest/setup-ran.txt" 2>&1)"
  fi
  if [ ! -e "$markers" ]; then
    pass "planted-libraries: no planted library was loaded"
  else
    fail "planted-libraries: no planted library was loaded" "$(tr -d '\r' <"$markers" | sort -u)"
  fi
}
