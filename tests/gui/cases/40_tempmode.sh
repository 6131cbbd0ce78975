# shellcheck shell=bash
# TempMode: the question, declined and accepted, and /s on the command line,
# which skips it. A Setup line copies the temporary folder before the stub
# removes it, so that its contents can be checked.

c=tempmode
copy="$WORK/$c/copy"
mkdir -p "$WORK/$c"
printf 'TempMode=Install now?@Tamblo question\nSetup=cmd.exe /c xcopy /e /i /y . %s\n' "$(winpath "$copy")" \
  >"$WORK/$c/script.txt"
temp_folders() { find "$WINEPREFIX/drive_c" -maxdepth 6 -iname 'QozSFX*' 2>/dev/null; }
make_installer $c --script "$WORK/$c/script.txt" --text a.txt=alpha --text 'dir\b.txt=beta' && {
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo question" class=#32770
text msg equals "Install now?"
answer no
exit 255
STEPS
  if [ ! -e "$copy" ] && [ -z "$(temp_folders)" ]; then pass "$c: declined, nothing extracted"
  else fail "$c: declined, nothing extracted" "$(ls -d "$copy" 2>/dev/null) $(temp_folders)"; fi

  c=tempmode-accepted
  mkdir -p "$WORK/$c"
  drive $c <<'STEPS'
start ${EXE}
window "Tamblo question" class=#32770
answer yes
exit 0 timeout=120000
STEPS
  compare_trees $c "$WORK/tempmode/expected" "$copy" notimes
  if [ -z "$(temp_folders)" ]; then pass "$c: temporary folder removed"; else fail "$c: temporary folder removed" "$(temp_folders)"; fi

  c=tempmode-silent-switch
  mkdir -p "$WORK/$c"
  rm -rf "$copy"
  drive $c <<'STEPS'
start ${EXE} args=/s
nowindow 60000
exit 0 timeout=120000
STEPS
  compare_trees $c "$WORK/tempmode/expected" "$copy" notimes
  if [ -z "$(temp_folders)" ]; then pass "$c: temporary folder removed"; else fail "$c: temporary folder removed" "$(temp_folders)"; fi
}
