# shellcheck shell=bash
# A message block glued into the stub: translated strings and dialog texts,
# a layout scale for the start dialog, right-to-left layout.

c=messages
plain=
rtl=
make_installer $c-plain --text a.txt=alpha && plain=$EXE
make_installer $c-rtl --text a.txt=alpha --msg '$' LTR LTR RTL && rtl=$EXE
make_installer $c --text a.txt=alpha --text b.txt=beta --damage 2 \
  --msg s '' 'Extracting %s' 'Entpacke %s' --msg s '' Close Schliessen \
  --msg '$' STARTDLG Cancel Abbrechen --msg '$' STARTDLG '' '120*110' && [ -n "$plain" ] && [ -n "$rtl" ] && {
  drive $c PLAIN="$plain" RTL="$rtl" DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
# The unscaled dialog gives the size to compare with.
start ${PLAIN}
window "Tamblo self-extracting archive" class=#32770
rtl no
text 2 equals Cancel
remember unscaled
click 2
exit 255
# Translated and scaled.
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
scaled unscaled 120 110
text 2 equals Abbrechen
settext 101 ${DEST}
click 1
window Error class=#32770 timeout=60000
answer ok
window "Tamblo self-extracting archive" class=#32770
text 103 contains "Entpacke a.txt"
text 103 contains "Entpacke b.txt"
text 103 lacks "Extracting"
text 1 equals Schliessen
screenshot start-translated-scaled
click 1
exit 3
# Right to left.
start ${RTL}
window "Tamblo self-extracting archive" class=#32770
rtl yes
screenshot start-right-to-left
click 2
exit 255
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}
