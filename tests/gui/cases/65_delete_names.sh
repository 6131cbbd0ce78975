# shellcheck shell=bash
# Delete with names the ANSI code page cannot hold. The names found on disk
# must reach the deletion as they are: a Greek name is not turned into a
# "?" pattern, and a name with a full-width backslash (which a best-fit
# conversion makes an ASCII one) does not lead into another folder. Sourced
# by run_gui_tests.sh, which provides make_installer, drive, compare_trees,
# winpath, $WORK and $STUB.

c=delete_names
dest="$WORK/$c/dest"
existing="$WORK/$c/existing"
mkdir -p "$existing/Ωmega.old/inner" "$existing/a＼b.old" "$existing/a/b.old" "$existing/Ωkeep"
printf x >"$existing/Ωmega.old/inner/f.txt"
printf x >"$existing/a＼b.old/g.txt"
printf x >"$existing/a/b.old/kept.txt"
printf x >"$existing/Ωkeep/h.txt"
printf x >"$existing/Σ.old"
printf x >"$existing/keep.txt"
printf 'Path=%s\nDelete=*.old\nOverwrite=1\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --host -o+ --script "$WORK/$c/script.txt" --text new.txt=fresh && {
  rm -rf "$WORK/$c/expected/Ωmega.old" "$WORK/$c/expected/a＼b.old" "$WORK/$c/expected/Σ.old"
  cp -a "$existing" "$dest"
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
  if [ -f "$dest/a/b.old/kept.txt" ]; then pass "$c: the folder a best-fit name points at is kept"
  else fail "$c: the folder a best-fit name points at is kept" "a/b.old was deleted"; fi
}
