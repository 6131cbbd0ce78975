# shellcheck shell=bash
# Silent levels from the script: 1 shows nothing, 2 shows the dialog and
# starts by itself with the destination fixed.

# Silent=1: no window at all, the files land in Path.
c=silent-1
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
printf 'Silent=1\nPath=%s\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --text a.txt=alpha --text 'dir\b.txt=beta' && {
  drive $c <<'STEPS'
start ${EXE}
nowindow 60000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
}

# Silent=2: the run starts without Install; the replace prompt for an
# existing file holds it while the dialog is looked at. No keeps the file.
c=silent-2
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c/existing"
printf 'old' >"$WORK/$c/existing/b.txt"
touch -d '2001-02-03 04:05:06' "$WORK/$c/existing/b.txt"
printf 'Silent=2\nPath=%s\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --host -o- --script "$WORK/$c/script.txt" \
  --text a.txt=alpha --text b.txt=beta --text c.txt=gamma && {
  cp -a "$WORK/$c/existing" "$dest"
  drive $c <<'STEPS'
start ${EXE}
window "Confirm file replace" class=#32770
text 101 contains b.txt
window "Tamblo self-extracting archive" class=#32770
enabled 101 no
text 103 contains "Extracting a.txt"
text 103 contains "Extracting b.txt"
text 103 lacks "Extracting c.txt"
text 103 lacks "Press Install"
window "Confirm file replace" class=#32770
click 109
gone
exit 0 timeout=120000
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
}
