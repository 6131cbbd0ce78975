# shellcheck shell=bash
# An installer written by `qoz sfx` from a folder and a script, with this
# run's stub: the text shown, the license accepted, every file byte-exact,
# Setup run with its arguments in the destination; and a message block
# glued by --lang. The start dialog of the sample installer (demo/installer)
# is the README's screen shot: out/screens/installer-windows.png, kept as
# docs/installer-windows.png.
# Sourced by run_gui_tests.sh, which provides drive, winpath, pass, fail,
# $WORK, $STUB, $HOST_QOZ, $HERE and $ROOT.

SFX_MARKER_EXE=$WORK/sfx_setup_marker.exe
if [ ! -f "$SFX_MARKER_EXE" ] && ! "$MINGW_CXX" -std=c++17 -Os -Wall -Wextra -static -mwindows \
  "$HERE/setup_marker.cpp" -o "$SFX_MARKER_EXE" >"$WORK/sfx-marker-build.log" 2>&1; then
  fail "qoz sfx: building the Setup stand-in" "$(head -20 "$WORK/sfx-marker-build.log")"
fi

c=qoz-sfx
dest="$WORK/$c/dest"
files="$WORK/$c/files"
mkdir -p "$files/docs"
printf 'Read me first.\r\n' >"$files/readme.txt"
head -c 200000 /dev/urandom >"$files/docs/data.bin"
cp "$SFX_MARKER_EXE" "$files/setup_marker.exe"
{
  printf 'Title=Tamblo sfx test\n'
  printf 'Text\n{\n<b>Installs</b> the test files.\n}\n'
  printf 'License=Terms of the test\n{\nAccept the terms to go on.\n}\n'
  printf 'Path=%s\n' "$(winpath "$dest")"
  printf 'Setup=setup_marker.exe from-sfx\n'
} >"$WORK/$c/script.txt"
if "$HOST_QOZ" sfx -o "$WORK/$c/setup.exe" --stub "$STUB" -r -z"$WORK/$c/script.txt" "$files/." \
  >"$WORK/$c/sfx.log" 2>&1; then
  export QOZ_MARKER
  QOZ_MARKER=$(winpath "$WORK/$c/marker.txt")
  EXE=$(winpath "$WORK/$c/setup.exe")
  drive $c <<'STEPS'
start ${EXE}
window "Terms of the test" class=#32770
text 101 contains "Accept the terms to go on."
click 1
window "Tamblo sfx test" class=#32770
text 103 contains "Installs the test files."
click 1
gone timeout=120000
exit 0 timeout=120000
STEPS
  bad=
  while IFS= read -r f; do
    cmp -s "$files/$f" "$dest/$f" || bad="$bad $f"
  done < <(cd "$files" && find . -type f -printf '%P\n')
  if [ -z "$bad" ]; then pass "$c: every file byte-exact"; else fail "$c: files differ or are missing:$bad"; fi
  for _ in $(seq 150); do
    [ -s "$WORK/$c/marker.txt" ] && break
    sleep 0.2
  done
  got=$(tr -d '\r' <"$WORK/$c/marker.txt" 2>/dev/null)
  want="args= from-sfx|cwd=$(winpath "$dest")|probe=-1|window=-1"
  if [ "$got" = "$want" ]; then pass "$c: Setup ran in the destination"; else fail "$c: Setup" "want: $want" "got: $got"; fi
  unset QOZ_MARKER
else
  fail "$c: qoz sfx" "$(tail -5 "$WORK/$c/sfx.log")"
fi

# --lang: a translation of the Install button, glued between stub and archive.
c=qoz-sfx-lang
mkdir -p "$WORK/$c"
key=$(printf '$STARTDLGInstall' | gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n')
printf '%s="Installieren"\n' "$key" >"$WORK/$c/german.txt"
if "$HOST_QOZ" sfx -o "$WORK/$c/setup.exe" --stub "$STUB" --lang "$WORK/$c/german.txt" \
  -z"$ROOT/demo/installer/windows.txt" "$ROOT/demo/installer/files/." >"$WORK/$c/sfx.log" 2>&1; then
  EXE=$(winpath "$WORK/$c/setup.exe")
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo Demo license" class=#32770
click 1
window "Tamblo Demo" class=#32770
text 1 equals Installieren
click 2
exit 255
STEPS
else
  fail "$c: qoz sfx --lang" "$(tail -5 "$WORK/$c/sfx.log")"
fi

# The sample installer's start dialog, for the README.
c=qoz-sfx-sample
mkdir -p "$WORK/$c"
if "$HOST_QOZ" sfx -o "$WORK/$c/tamblo-demo-setup.exe" --stub "$STUB" -r -z"$ROOT/demo/installer/windows.txt" \
  "$ROOT/demo/installer/files/." >"$WORK/$c/sfx.log" 2>&1; then
  EXE=$(winpath "$WORK/$c/tamblo-demo-setup.exe")
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo Demo license" class=#32770
click 1
window "Tamblo Demo" class=#32770
text 103 contains "installs a small greeting program"
screenshot installer-windows
click 2
exit 255
STEPS
else
  fail "$c: qoz sfx" "$(tail -5 "$WORK/$c/sfx.log")"
fi
