# shellcheck shell=bash
# The prompts beyond the first run through them in 25_prompts: a wrong or
# cancelled password, encrypted headers, a missing volume, an empty
# license, every answer of the replace prompt. Then the script's actions:
# Setup, Presetup, Delete, Shortcut, SavePath and a Setup waited for in
# TempMode. Screen shots of the five prompts go to out/screens/prompt-*.png.
# Sourced by run_gui_tests.sh, which provides make_installer, drive,
# compare_trees, winpath, $WORK, $DATA, $STUB and $HOST_QOZ.

# Two small Windows programs: a Setup stand-in that records how it was
# called, and a probe for shell links and the saved destination.
MARKER_EXE=$WORK/setup_marker.exe
PROBE_EXE=$WORK/action_probe.exe
actions_tools_built=yes
if ! "$MINGW_CXX" -std=c++17 -Os -Wall -Wextra -static -mwindows "$HERE/setup_marker.cpp" \
  -o "$MARKER_EXE" >"$WORK/marker-build.log" 2>&1 ||
  ! "$MINGW_CXX" -std=c++17 -Os -Wall -Wextra -static "$HERE/action_probe.cpp" \
    -lole32 -luuid -lshell32 -ladvapi32 -o "$PROBE_EXE" >>"$WORK/marker-build.log" 2>&1; then
  fail "prompts and actions: building the test programs" "$(head -20 "$WORK/marker-build.log")"
  actions_tools_built=
fi

probe() { timeout 60 "$WINE" "$PROBE_EXE" "$@" 2>/dev/null | tr -d '\r'; }

# Waits (at most 30 s) until the marker file $1 holds $2 lines; prints it.
marker_lines() {
  local file=$1 want=$2
  for _ in $(seq 150); do
    [ -f "$file" ] && [ "$(wc -l <"$file")" -ge "$want" ] && break
    sleep 0.2
  done
  [ -f "$file" ] && tr -d '\r' <"$file"
}

# Passes $1 when the text $2 holds the line $3 (fixed string), else fails.
expect_line() {
  if grep -qxF -- "$3" <<<"$2"; then pass "$1"; else fail "$1" "want: $3" "got: $2"; fi
}

# ---- password ---------------------------------------------------------------

# A wrong password: one prompt, both encrypted entries fail their CRC
# check, exit code 3; the plain entries are written.
c=password-wrong
make_installer $c --host -pwrongpw --archive "$DATA/encrypted_entries.qoz" && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Enter password" class=#32770 timeout=60000
text 102 equals b.txt
screenshot prompt-password
settext 101 wrongpw
click 1
window Error class=#32770 timeout=60000
answer ok
window "Tamblo self-extracting archive" class=#32770
text 103 contains "CRC failed in the encrypted file b.txt (wrong password ?)"
text 103 contains "CRC failed in the encrypted file d.txt (wrong password ?)"
click 1
exit 3
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# Cancel in the password prompt stops the run: the refusal is logged, the
# dialog stays for the log; exit code 255, nothing of the encrypted entry
# or of the entries after it.
c=password-cancel
make_installer $c --host none --archive "$DATA/encrypted_entries.qoz" && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Enter password" class=#32770 timeout=60000
click 2
window Error class=#32770 timeout=60000
answer ok
window "Tamblo self-extracting archive" class=#32770
text 103 contains "Wrong password for b.txt"
text 1 equals Close
click 1
exit 255 timeout=60000
STEPS
  left=$(cd "$WORK/$c/dest" 2>/dev/null && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  if [ "$left" = "a.txt " ]; then pass "$c: only the entry before the encrypted one"
  else fail "$c: only the entry before the encrypted one" "left: $left"; fi
}

# Encrypted headers: the password is asked while the script is fetched,
# before the start dialog shows anything; then no second prompt.
c=password-headers
mkdir -p "$WORK/$c"
cat "$STUB" "$DATA/encrypted_headers.qoz" >"$WORK/$c/setup.exe"
EXE=$(winpath "$WORK/$c/setup.exe")
timeout 120 "$HOST_QOZ" x -ppassword "$DATA/encrypted_headers.qoz" "$WORK/$c/expected" >"$WORK/$c/host.log" 2>&1
drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Enter password" class=#32770 timeout=60000
settext 101 password
click 1
window "Tamblo self-extracting archive" class=#32770 timeout=60000
settext 101 ${DEST}
click 1
gone timeout=120000
exit 0
STEPS
compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"

# ---- next volume ------------------------------------------------------------

# The installer carries the first part; the second and third lie in another
# folder. The prompt names the missing part; its path chosen continues
# the run (the third part is then found beside it); Browse picks it in the
# system's open-file dialog. Cancel ends with 119.
c=next-volume
mkdir -p "$WORK/$c/parts"
cp "$DATA/volumes_stored.part2.qoz" "$WORK/$c/parts/vol.part2.qoz"
cp "$DATA/volumes_stored.part3.qoz" "$WORK/$c/parts/vol.part3.qoz"
make_installer $c --host none --archive "$DATA/volumes_stored.part1.qoz" && {
  mv "$WORK/$c/setup.exe" "$WORK/$c/vol.part1.exe"
  EXE=$(winpath "$WORK/$c/vol.part1.exe")
  timeout 120 "$HOST_QOZ" x "$DATA/volumes_stored.part1.qoz" "$WORK/$c/expected" >"$WORK/$c/host.log" 2>&1
  drive $c DEST="$(winpath "$WORK/$c/dest")" PART2="$(winpath "$WORK/$c/parts/vol.part2.qoz")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Next volume is required" class=#32770 timeout=60000
text 101 contains vol.part2.qoz
screenshot prompt-nextvolume
click 102
window "Next volume" class=#32770 timeout=30000
screenshot prompt-nextvolume-browse
settext 1148 ${PART2}
answer ok
window "Next volume is required" class=#32770
text 101 equals ${PART2}
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"

  c=next-volume-cancel
  mkdir -p "$WORK/$c"
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Next volume is required" class=#32770 timeout=60000
click 2
window Error class=#32770 timeout=60000
answer ok
window "Tamblo self-extracting archive" class=#32770
text 103 contains "The required volume is absent"
click 1
exit 1
STEPS
}

# ---- license ----------------------------------------------------------------

# A License line as the script's last line (an empty block) still shows
# the dialog, with no text.
c=license-empty
mkdir -p "$WORK/$c"
printf 'Path=%s\nLicense=Empty terms\n' "$(winpath "$WORK/$c/dest")" >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --text a.txt=alpha && {
  drive $c <<'STEPS'
start ${EXE}
window "Empty terms" class=#32770
text 101 equals ""
click 1
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# A license text for the screen shot.
c=license-shot
mkdir -p "$WORK/$c"
{
  printf 'License=License agreement\n{\n'
  for n in $(seq 40); do printf 'Clause %d: the software is provided as it is, without any warranty.\n' "$n"; done
  printf '}\n'
} >"$WORK/$c/script.txt"
make_installer $c --host none --script "$WORK/$c/script.txt" --text a.txt=alpha && {
  drive $c <<'STEPS'
start ${EXE}
window "License agreement" class=#32770
text 101 contains "Clause 40:"
screenshot prompt-license
click 2
exit 255
STEPS
}

# ---- replace ----------------------------------------------------------------

# One run through every answer but Yes to All and Cancel:
#   a.txt (read-only): Rename, then Cancel in the rename prompt asks again; Yes
#   b.txt: No
#   c.txt: Rename to a 100-character name, which is cut to 79
#   d.txt: No to All, so e.txt is kept without a question
# Between two questions in a row the steps wait for the answered one to go:
# the next has the same caption, and the window step could find the old one
# on its way out.
c=replace-answers
long=$(printf 'n%.0s' $(seq 96)).txt
short=${long:0:79}
mkdir -p "$WORK/$c/existing"
for f in a b c d e; do printf 'old %s' $f >"$WORK/$c/existing/$f.txt"; done
chmod a-w "$WORK/$c/existing/a.txt"
make_installer $c --host -o- --text a.txt=alpha --text b.txt=beta --text c.txt=gamma --text d.txt=delta \
  --text e.txt=epsilon && {
  "$HOST_QOZ" x "$WORK/$c/archive.qoz" "$WORK/$c/fresh" >/dev/null 2>&1
  rm -f "$WORK/$c/expected/a.txt"
  cp -p "$WORK/$c/fresh/a.txt" "$WORK/$c/expected/a.txt"
  cp -p "$WORK/$c/fresh/c.txt" "$WORK/$c/expected/$short"
  cp -a "$WORK/$c/existing" "$WORK/$c/dest"
  drive $c DEST="$(winpath "$WORK/$c/dest")" LONG="$long" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Confirm file replace" class=#32770 timeout=60000
text 101 equals a.txt
screenshot prompt-replace
click 110
window Rename class=#32770
text 101 equals a.txt
text 102 equals a.txt
screenshot prompt-rename
click 2
window "Confirm file replace" class=#32770
text 101 equals a.txt
click 108
gone
window "Confirm file replace" class=#32770
text 101 equals b.txt
click 109
gone
window "Confirm file replace" class=#32770
text 101 equals c.txt
click 110
window Rename class=#32770
settext 102 ${LONG}
click 1
window "Confirm file replace" class=#32770
text 101 equals d.txt
click 112
gone timeout=120000
exit 0
STEPS
  chmod -R u+w "$WORK/$c/existing" "$WORK/$c/expected" 2>/dev/null
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# Yes to All replaces the rest without asking, a read-only file too.
c=replace-yes-all
mkdir -p "$WORK/$c/existing"
for f in a b c; do printf 'old %s' $f >"$WORK/$c/existing/$f.txt"; done
chmod a-w "$WORK/$c/existing/b.txt"
make_installer $c --host -o+ --text a.txt=alpha --text b.txt=beta --text c.txt=gamma && {
  cp -a "$WORK/$c/existing" "$WORK/$c/dest"
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Confirm file replace" class=#32770 timeout=60000
text 101 equals a.txt
click 111
gone timeout=120000
exit 0
STEPS
  chmod -R u+w "$WORK/$c/existing" "$WORK/$c/expected" 2>/dev/null
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# Cancel in the password prompt for the first entry of an archive whose
# entries are all encrypted: nothing was written, which records a warning,
# but the run was cancelled: exit code 255.
c=password-cancel-first
mkdir -p "$WORK/$c/src"
printf 'alpha' >"$WORK/$c/src/a.txt"
printf 'beta' >"$WORK/$c/src/b.txt"
if "$HOST_QOZ" a -psecret "$WORK/$c/all.qoz" "$WORK/$c/src/." >"$WORK/$c/pack.log" 2>&1; then
  make_installer $c --host none --archive "$WORK/$c/all.qoz" && {
    drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Enter password" class=#32770 timeout=60000
click 2
window Error class=#32770 timeout=60000
answer ok
window "Tamblo self-extracting archive" class=#32770
text 1 equals Close
click 1
exit 255 timeout=60000
STEPS
  }
else
  fail "$c: packing the encrypted archive" "$(tail -3 "$WORK/$c/pack.log")"
fi

# Cancel in the replace prompt stops the run; the dialog stays for the log
# (its Install button reads Close) until it is closed: exit code 255, the
# file and the entries after it untouched.
c=replace-cancel
mkdir -p "$WORK/$c/existing"
printf 'old a' >"$WORK/$c/existing/a.txt"
make_installer $c --host none --text a.txt=alpha --text b.txt=beta && {
  cp -a "$WORK/$c/existing" "$WORK/$c/expected"
  cp -a "$WORK/$c/existing" "$WORK/$c/dest"
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Confirm file replace" class=#32770 timeout=60000
click 113
window "Tamblo self-extracting archive" class=#32770
text 1 equals Close
click 2
exit 255 timeout=60000
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

[ -n "$actions_tools_built" ] && {

# ---- Setup and Presetup -----------------------------------------------------

# /s on the command line: no dialog; Setup starts the extracted program
# after the run with the stub's own arguments appended; a missing Presetup
# is skipped, an existing one runs before the extraction and is waited for
# (it waits a while and then looks for an archived file: it must not find
# it) with the start dialog not shown meanwhile.
c=setup-silent
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
{
  printf 'Path=%s\n' "$(winpath "$dest")"
  printf 'Presetup=no_such_program --x\n'
  printf 'Presetup=%s pre --sleep=1500 --probe=a.txt\n' "$(winpath "$MARKER_EXE")"
  printf 'Setup=setup_marker.exe one two\n'
} >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --file "setup_marker.exe=$MARKER_EXE" --text a.txt=alpha && {
  export QOZ_MARKER
  QOZ_MARKER=$(winpath "$WORK/$c/marker.txt")
  drive $c <<'STEPS'
start ${EXE} args=/s
nowindow 60000
exit 0 timeout=120000
STEPS
  got=$(marker_lines "$WORK/$c/marker.txt" 2)
  cwd=$(winpath "$dest")
  expect_line "$c: Presetup waited for before the extraction" "$got" "args= pre --sleep=1500 --probe=a.txt /s|cwd=$cwd|probe=0|window=-1"
  expect_line "$c: Setup with the stub's arguments" "$got" "args= one two /s|cwd=$cwd|probe=-1|window=-1"
  if [ "$(wc -l <<<"$got")" -eq 2 ]; then pass "$c: the missing Presetup skipped"; else fail "$c: the missing Presetup skipped" "$got"; fi
  unset QOZ_MARKER
}

# With the dialog: the Presetup finds the dialog hidden; Setup runs once
# the dialog has closed.
c=setup-dialog
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
{
  printf 'Path=%s\n' "$(winpath "$dest")"
  printf 'Presetup=%s pre --window=Tamblo_self-extracting_archive\n' "$(winpath "$MARKER_EXE")"
  printf 'Setup=setup_marker.exe post --window=Tamblo_self-extracting_archive\n'
} >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --file "setup_marker.exe=$MARKER_EXE" --text a.txt=alpha && {
  export QOZ_MARKER
  QOZ_MARKER=$(winpath "$WORK/$c/marker.txt")
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
  got=$(marker_lines "$WORK/$c/marker.txt" 2)
  cwd=$(winpath "$dest")
  expect_line "$c: Presetup with the dialog hidden" "$got" "args= pre --window=Tamblo_self-extracting_archive|cwd=$cwd|probe=-1|window=0"
  expect_line "$c: Setup after the dialog closed" "$got" "args= post --window=Tamblo_self-extracting_archive|cwd=$cwd|probe=-1|window=0"
  unset QOZ_MARKER
}

# A run with an error runs no Setup.
c=setup-after-error
mkdir -p "$WORK/$c"
printf 'Path=%s\nSetup=setup_marker.exe never\n' "$(winpath "$WORK/$c/dest")" >"$WORK/$c/script.txt"
make_installer $c --host none --script "$WORK/$c/script.txt" --file "setup_marker.exe=$MARKER_EXE" \
  --text a.txt=alpha --damage 2 && {
  export QOZ_MARKER
  QOZ_MARKER=$(winpath "$WORK/$c/marker.txt")
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
click 1
window Error class=#32770 timeout=60000
answer ok
window "Tamblo self-extracting archive" class=#32770
click 1
exit 3
STEPS
  sleep 2
  if [ ! -e "$WORK/$c/marker.txt" ]; then pass "$c: no Setup"; else fail "$c: no Setup" "$(cat "$WORK/$c/marker.txt")"; fi
  unset QOZ_MARKER
}

# TempMode without a question (it starts by itself): Setup runs in the
# temporary folder, and the stub waits for it
# before it removes the folder (the program writes its line only after a
# pause, and the line is there when the stub has ended).
c=tempmode-setup-wait
mkdir -p "$WORK/$c"
printf 'TempMode\nSetup=setup_marker.exe --sleep=2000\n' >"$WORK/$c/script.txt"
make_installer $c --host none --script "$WORK/$c/script.txt" --file "setup_marker.exe=$MARKER_EXE" \
  --text a.txt=alpha && {
  export QOZ_MARKER
  QOZ_MARKER=$(winpath "$WORK/$c/marker.txt")
  drive $c <<'STEPS'
start ${EXE}
exit 0 timeout=120000
STEPS
  got=$(tr -d '\r' <"$WORK/$c/marker.txt" 2>/dev/null)
  if grep -qE '^args= --sleep=2000\|cwd=.*\\QozSFX[0-9]+\|' <<<"$got"; then pass "$c: Setup in the temporary folder, waited for"
  else fail "$c: Setup in the temporary folder, waited for" "marker: ${got:-none when the stub ended}"; fi
  left=$(find "$WINEPREFIX/drive_c" -maxdepth 6 -iname 'QozSFX*' 2>/dev/null)
  if [ -z "$left" ]; then pass "$c: temporary folder removed"; else fail "$c: temporary folder removed" "$left"; fi
  unset QOZ_MARKER
}

# ---- Delete -----------------------------------------------------------------

# Delete lines remove what they match before the extraction, read-only
# files and whole folders too; a mask that climbs out of the destination
# removes nothing.
c=delete
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c/existing/olddir/inner" "$WORK/$c/existing/keepdir"
printf x >"$WORK/$c/existing/one.tmp"
printf x >"$WORK/$c/existing/two.tmp"
chmod a-w "$WORK/$c/existing/two.tmp"
printf x >"$WORK/$c/existing/keep.txt"
printf x >"$WORK/$c/existing/olddir/inner/f.txt"
printf x >"$WORK/$c/existing/keepdir/g.tmp"
printf x >"$WORK/$c/outside.tmp"
printf 'Path=%s\nDelete=*.tmp\nDelete=olddir\nDelete=..\\*.tmp\nOverwrite=1\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --host -o+ --script "$WORK/$c/script.txt" --text a.txt=alpha --text one.tmp=fresh && {
  rm -rf "$WORK/$c/expected/olddir" "$WORK/$c/expected/two.tmp"
  cp -a "$WORK/$c/existing" "$dest"
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
  chmod -R u+w "$WORK/$c" 2>/dev/null
  compare_trees $c "$WORK/$c/expected" "$dest"
  if [ -f "$WORK/$c/outside.tmp" ]; then pass "$c: nothing outside the destination"
  else fail "$c: nothing outside the destination" "outside.tmp was deleted"; fi
}

# ---- Shortcut ---------------------------------------------------------------

# A desktop shortcut named after the program; a Programs shortcut in a
# subfolder with arguments, description and its own name; a subfolder that
# climbs out of the special folder makes nothing.
c=shortcut
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
{
  printf 'Path=%s\n' "$(winpath "$dest")"
  printf 'Shortcut=D,app.exe\n'
  printf 'Shortcut=P,My App\\app.exe -x,My App,Starts it,App\n'
  printf 'Shortcut=D,app.exe,..\\..\\Escaped,,Escaped\n'
} >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --text app.exe=program --text 'My App\app.exe=program' && {
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
  d=$(winpath "$dest")
  desktop=$(probe folder 16)
  programs=$(probe folder 2)
  # Wine hands every saved link to its menu builder, which may still hold
  # the file open when the installer has ended: a read that finds nothing
  # is tried again for a while.
  read_link() {
    local got
    for _ in $(seq 20); do
      got=$(probe link "$1")
      [ -n "$got" ] && break
      sleep 0.5
    done
    printf '%s' "$got"
  }
  got=$(read_link "$desktop\\app.exe.lnk")
  if [ "$got" = "$d\\app.exe||$d|" ]; then pass "$c: desktop link"; else fail "$c: desktop link" "want: $d\\app.exe||$d|" "got: $got"; fi
  got=$(read_link "$programs\\My App\\App.lnk")
  want="$d\\My App\\app.exe|-x|$d\\My App|Starts it"
  if [ "$got" = "$want" ]; then pass "$c: Programs link"; else fail "$c: Programs link" "want: $want" "got: $got"; fi
  escaped=$(find "$WINEPREFIX/drive_c" -iname 'Escaped*' 2>/dev/null)
  if [ -z "$escaped" ]; then pass "$c: no link outside the special folder"; else fail "$c: no link outside the special folder" "$escaped"; fi
}

# ---- SavePath ---------------------------------------------------------------

# The destination chosen in the first run is stored under the Path value
# (':' and '\' as '%') and offered by the second run.
c=savepath
mkdir -p "$WORK/$c"
default=$(winpath "$WORK/$c/default")
chosen=$(winpath "$WORK/$c/chosen")
printf 'SavePath\nPath=%s\n' "$default" >"$WORK/$c/script.txt"
value_name=$(tr ':\\/' '%%%' <<<"$default")
probe regclear
make_installer $c --host none --script "$WORK/$c/script.txt" --text a.txt=alpha && {
  drive $c CHOSEN="$chosen" DEFAULT="$default" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
text 101 equals ${DEFAULT}
settext 101 ${CHOSEN}
click 1
gone timeout=120000
exit 0
STEPS
  got=$(probe regget "$value_name")
  if [ "$got" = "$chosen" ]; then pass "$c: stored"; else fail "$c: stored" "value $value_name: ${got:-none}"; fi

  c=savepath-offered
  mkdir -p "$WORK/$c"
  drive $c CHOSEN="$chosen" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
text 101 equals ${CHOSEN}
click 2
exit 255
STEPS
  probe regclear
}

}
