# shellcheck shell=bash
# Runs that go wrong: a damaged entry, Cancel in the middle of a large
# entry, a destination that cannot be entered.

# A damaged compressed entry: every entry has its log line, the error line
# is bold dark red, the summary names corrupt files, Install became Close;
# the broken file is not left behind.
c=damaged
make_installer $c --archive "$DATA/lz_normal.qoz" --damage 4 && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window Error class=#32770 timeout=120000
text msg equals "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"
answer ok
gone
window "Tamblo self-extracting archive" class=#32770
text 1 equals Close
enabled 1 yes
count 103 "Extracting " 6
text 103 contains "Extracting LibarchiveAddingTest.html"
text 103 contains "Extracting testlink"
text 103 contains "Extracting testdir\test.txt"
text 103 contains "Extracting testdir\LibarchiveAddingTest.html"
text 103 contains "Extracting testemptydir"
text 103 contains "CRC failed in testdir\LibarchiveAddingTest.html"
screenshot start-error-log
format 103 "CRC failed in testdir\LibarchiveAddingTest.html" error
format 103 "Extracting testlink" normal
click 1
exit 3
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# Cancel while a large entry is being written: the progress bar has moved
# into the entry (neither empty nor full), then exit code 255 and no
# half-written file. The stub is paused while the bar is inside the entry,
# for the screenshot and the Cancel, so that neither races the extraction.
c=cancel
make_installer $c --host none --big big.bin 400 --text a.txt=alpha && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
text 103 contains "Extracting big.bin" timeout=60000
progress 104 timeout=60000
pause
screenshot progress-large-entry
click 2
resume
exit 255 timeout=120000
STEPS
  left=$(find "$WORK/$c/dest" -type f 2>/dev/null)
  if [ -z "$left" ]; then pass "$c: no file left"; else fail "$c: no file left" "$(ls -l "$WORK/$c/dest")"; fi
}

# A destination below an existing file cannot be entered.
c=not-accessible
make_installer $c --text a.txt=alpha && {
  printf 'a file' >"$WORK/$c/plain-file"
  drive $c DEST="$(winpath "$WORK/$c/plain-file/sub")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window Error class=#32770 timeout=60000
text msg equals "\"${DEST}\"\nfolder is not accessible"
answer ok
exit 1
STEPS
  if [ "$(cat "$WORK/$c/plain-file")" = "a file" ]; then pass "$c: the file stays"; else fail "$c: the file stays"; fi
}

# A file that cannot be created (a folder has its name): the error line,
# the summary for files that could not be created, exit code 9.
c=create-error
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c/existing/a.txt"
printf 'Overwrite=1\nPath=%s\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --host -o+ --script "$WORK/$c/script.txt" --text a.txt=alpha --text b.txt=beta && {
  cp -a "$WORK/$c/existing" "$dest"
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
click 1
window Error class=#32770 timeout=60000
text msg equals "Some files could not be created.\nPlease close all applications, reboot Windows and restart this installation"
answer ok
window "Tamblo self-extracting archive" class=#32770
text 103 contains "Cannot create"
format 103 "Cannot create" error
text 103 contains "Extracting b.txt"
text 1 equals Close
click 1
exit 9
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
}

# Silent=1 and a damaged entry: the run starts without a window, and the
# error brings the dialog up with its log, the summary box and Close.
c=silent-error
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
printf 'Silent=1\nPath=%s\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --archive "$DATA/lz_normal.qoz" --damage 4 && {
  drive $c <<'STEPS'
start ${EXE}
window Error class=#32770 timeout=120000
text msg equals "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"
screenshot silent-error-summary
answer ok
window "Tamblo self-extracting archive" class=#32770
text 1 equals Close
text 103 contains "CRC failed in testdir\LibarchiveAddingTest.html"
screenshot silent-error-log
click 1
exit 3
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
}
