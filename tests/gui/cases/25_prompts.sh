# shellcheck shell=bash
# The prompts: the license (declined, accepted), the password (asked once,
# also when a later entry needs another one), replace with Rename.

# License: Decline cancels before anything is written; Accept goes on.
c=license
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
printf 'License=Terms of use\n{\nYou agree to <b>everything</b>.\n}\nPath=%s\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
make_installer $c --script "$WORK/$c/script.txt" --text a.txt=alpha && {
  drive $c <<'STEPS'
start ${EXE}
window "Terms of use" class=#32770
text 101 contains "You agree to everything"
text 1 equals Accept
text 2 equals Decline
click 2
exit 255
STEPS
  if [ ! -e "$dest" ]; then pass "$c: declined, nothing extracted"; else fail "$c: declined, nothing extracted" "$(ls -la "$dest")"; fi

  c=license-accepted
  mkdir -p "$WORK/$c"
  drive $c <<'STEPS'
start ${EXE}
window "Terms of use" class=#32770
click 1
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
  compare_trees $c "$WORK/license/expected" "$dest"
}

# Password: one prompt; the second encrypted entry has another password,
# so its CRC check fails and no second prompt comes.
c=password
make_installer $c --host -ppassword --archive "$DATA/encrypted_entries.qoz" && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Enter password" class=#32770 timeout=60000
text 102 contains b.txt
settext 101 password
click 1
window Error class=#32770 timeout=60000
text msg equals "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"
answer ok
window "Tamblo self-extracting archive" class=#32770
count 103 "Extracting " 4
text 103 contains "CRC failed in the encrypted file d.txt (wrong password ?)"
format 103 "CRC failed in the encrypted file d.txt" error
click 1
exit 3
STEPS
  compare_trees $c "$WORK/$c/expected" "$WORK/$c/dest"
}

# Replace prompt: its details, then Rename writes the archived file under
# the typed name and keeps the existing one.
c=rename
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c/existing"
printf 'old' >"$WORK/$c/existing/a.txt"
touch -d '2001-02-03 04:05:06' "$WORK/$c/existing/a.txt"
make_installer $c --host -o- --text a.txt=alpha --text b.txt=beta && {
  "$HOST_QOZ" x "$WORK/$c/archive.qoz" "$WORK/$c/fresh" >/dev/null 2>&1
  cp -p "$WORK/$c/fresh/a.txt" "$WORK/$c/expected/renamed.txt"
  cp -a "$WORK/$c/existing" "$dest"
  drive $c DEST="$(winpath "$dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window "Confirm file replace" class=#32770 timeout=60000
text 101 contains a.txt
text 104 equals "3 bytes"
text 105 equals "5 bytes"
text 106 contains "modified on"
text 107 contains "modified on"
click 110
window Rename class=#32770
text 101 contains a.txt
settext 102 renamed.txt
click 1
gone
exit 0 timeout=120000
STEPS
  compare_trees $c "$WORK/$c/expected" "$dest"
}

# The installer reads only the file it was started from: while its license
# is up, someone who can write to its folder renames it and copies another
# installer to its name. Install still extracts the original's files.
c=own-file
dest="$WORK/$c/dest"
mkdir -p "$WORK/$c"
printf 'License=Own file terms\n{\nRead me.\n}\nPath=%s\n' "$(winpath "$dest")" >"$WORK/$c/script.txt"
printf 'Path=%s\nSilent=1\n' "$(winpath "$dest")" >"$WORK/$c/other-script.txt"
if "$MAKE_INSTALLER" --stub "$STUB" --out "$WORK/$c/other.exe" --script "$WORK/$c/other-script.txt" \
     --text a.txt=REPLACED --text planted.txt=planted >"$WORK/$c/other.log" 2>&1; then
  make_installer $c --script "$WORK/$c/script.txt" --text a.txt=original --text b.txt=beta && {
    drive $c SELF="$(winpath "$WORK/$c/setup.exe")" ASIDE="$(winpath "$WORK/$c/moved.exe")" \
      OTHER="$(winpath "$WORK/$c/other.exe")" <<'STEPS'
start ${EXE}
window "Own file terms" class=#32770
replace ${SELF} ${ASIDE} ${OTHER}
click 1
window "Tamblo self-extracting archive" class=#32770
click 1
gone timeout=120000
exit 0
STEPS
    compare_trees $c "$WORK/$c/expected" "$dest"
  }
else
  fail "$c: making the other installer" "$(cat "$WORK/$c/other.log")"
fi
