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

# Two TempMode installers started together each make a folder of their
# own, and neither removes the other's; a QozSFX0 folder that was there
# before (made by someone else) is neither used nor removed. Each Setup
# notes its folder, waits until both run, and checks that its files are
# still there.
c=tempmode-together
mkdir -p "$WORK/$c"
temp_dir=$("$WINE" cmd.exe /c 'echo %TEMP%' 2>/dev/null | tr -d '\r' | sed 's|^[Cc]:|'"$WINEPREFIX"'/drive_c|; s|\\|/|g')
mkdir -p "$temp_dir/QozSFX0"
printf 'planted' >"$temp_dir/QozSFX0/keep.txt"
notes=$(winpath "$WORK/$c")
cat >"$WORK/$c/probe.bat" <<BAT
@echo off
cd > "$notes\\where-%1.txt"
echo started > "$notes\\started-%1.txt"
for /l %%i in (1,1,300) do if not exist "$notes\\started-%2.txt" ping -n 2 127.0.0.1 > nul
if exist a.txt if exist dir\\b.txt echo files >> "$notes\\where-%1.txt"
BAT
printf 'TempMode\nSetup=cmd.exe /c call %s\n' "$(winpath "$WORK/$c/probe.bat")" >"$WORK/$c/script.txt"
make_installer $c --host none --script "$WORK/$c/script.txt" --text a.txt=alpha --text 'dir\b.txt=beta' && {
  (cd "$WORK/$c" && timeout 180 "$WINE" setup.exe one two </dev/null >one.log 2>&1; echo $? >one.rc) &
  first=$!
  (cd "$WORK/$c" && timeout 180 "$WINE" setup.exe two one </dev/null >two.log 2>&1; echo $? >two.rc) &
  wait "$first" $!
  one=$(head -1 "$WORK/$c/where-one.txt" 2>/dev/null | tr -d '\r')
  two=$(head -1 "$WORK/$c/where-two.txt" 2>/dev/null | tr -d '\r')
  if [ "$(cat "$WORK/$c/one.rc")" = 0 ] && [ "$(cat "$WORK/$c/two.rc")" = 0 ]; then
    pass "$c: both installers end with 0"
  else
    fail "$c: both installers end with 0" "exit codes $(cat "$WORK/$c/one.rc") $(cat "$WORK/$c/two.rc")"
  fi
  if [ -n "$one" ] && [ -n "$two" ] && [ "$one" != "$two" ] && [[ "$one" != *QozSFX0 ]] && [[ "$two" != *QozSFX0 ]] &&
     grep -q files "$WORK/$c/where-one.txt" && grep -q files "$WORK/$c/where-two.txt"; then
    pass "$c: each ran Setup in a folder of its own, with its files to the end"
  else
    fail "$c: each ran Setup in a folder of its own, with its files to the end" "one: $(cat "$WORK/$c/where-one.txt" 2>&1)" "two: $(cat "$WORK/$c/where-two.txt" 2>&1)"
  fi
  left=$(cd "$temp_dir" && ls -d QozSFX* 2>/dev/null | tr '\n' ' ')
  if [ "$(cat "$temp_dir/QozSFX0/keep.txt" 2>/dev/null)" = planted ] && [ "$left" = "QozSFX0 " ]; then
    pass "$c: the folder that was there is left as it was, both own folders are gone"
  else
    fail "$c: the folder that was there is left as it was, both own folders are gone" "left: $left" "$(ls -la "$temp_dir/QozSFX0" 2>&1)"
  fi
  rm -rf "$temp_dir/QozSFX0"
}
