# shellcheck shell=bash
# The start dialog: the built-in help text and a run into a typed folder;
# the script's Title, Text, Path and Overwrite commands.
# Sourced by run_gui_tests.sh, which provides make_installer, drive,
# compare_trees, winpath, $WORK and $DATA.

# No script: the help text, then Install into a folder typed into the
# combo box extracts a real compressed archive.
c=help-text
make_installer $c --archive "$DATA/lz_normal.qoz" && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
text caption equals "Tamblo self-extracting archive"
text 103 contains "Press Install button to start extraction"
text 103 contains "created automatically before extraction"
enabled 101 yes
enabled 102 yes
text 1 equals Install
screenshot start-help-text
settext 101 ${DEST}
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# Title, two Text commands (a line and a block), a relative Path and
# Overwrite=1 over an existing file.
c=script-text
mkdir -p "$WORK/$c/existing"
printf 'old' >"$WORK/$c/existing/a.txt"
touch -d '2001-02-03 04:05:06' "$WORK/$c/existing/a.txt"
cat >"$WORK/$c/script.txt" <<'SCRIPT'
Title=Tamblo test setup
Text=First text line
Text
{
Block line one   
Block line two
}
Path=.\rel\sub
Overwrite=1
SCRIPT
make_installer $c --host -o+ --script "$WORK/$c/script.txt" \
  --text a.txt=alpha --text 'dir\b.txt=beta' && {
  mkdir -p "$WORK/$c/cwd/rel"
  cp -a "$WORK/$c/existing" "$WORK/$c/cwd/rel/sub"
  drive $c CWD="$(winpath "$WORK/$c/cwd")" <<'STEPS'
start ${EXE} cwd=${CWD}
window "Tamblo test setup" class=#32770
text 103 contains "First text line"
text 103 contains "Block line one"
text 103 contains "Block line two"
text 103 lacks "<br>"
text 103 lacks "Press Install"
text 101 equals rel\sub
screenshot start-script-text
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/cwd/rel/sub"
}

# An absolute Path in double quotes, with a blank, and Overwrite=2 that
# keeps an existing file untouched.
c=absolute-path
dest="$WORK/$c/abs dest"
mkdir -p "$WORK/$c/existing"
printf 'old' >"$WORK/$c/existing/a.txt"
touch -d '2001-02-03 04:05:06' "$WORK/$c/existing/a.txt"
printf 'Path="%s"\nOverwrite=2\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --host -o- --script "$WORK/$c/script.txt" \
  --text a.txt=alpha --text 'dir\b.txt=beta' && {
  cp -a "$WORK/$c/existing" "$dest"
  drive $c DEST="$(winpath "$dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
text 101 equals ${DEST}
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
}

# Browse: the system's folder dialog opens over the start dialog; Cancel
# leaves the destination as it was, OK puts the chosen folder in.
c=browse
make_installer $c --host none --text a.txt=alpha && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 102
window "Browse for Folder" class=#32770 timeout=30000
screenshot start-browse
answer cancel
window "Tamblo self-extracting archive" class=#32770
text 101 equals ${DEST}
click 102
window "Browse for Folder" class=#32770 timeout=30000
answer ok
window "Tamblo self-extracting archive" class=#32770
text 101 lacks ${DEST}
text 101 contains ":\\"
click 2
exit 255
STEPS
}
