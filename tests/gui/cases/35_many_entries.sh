# shellcheck shell=bash
# Many small entries, the last one damaged: the entry lines reach the log in
# batches, and none is lost or comes after the error line. The lines (some
# 40 KB) are more than the batch holds, so batches also go when it is full.

c=many-entries
entries=()
for i in $(seq 1 600); do
  entries+=(--text "a-folder-with-a-long-name-for-the-log\\entry-$i.txt=$i")
done
make_installer $c "${entries[@]}" --damage 600 && {
  drive $c DEST="$(winpath "$WORK/$c/dest")" <<'STEPS'
start ${EXE}
window "Tamblo self-extracting archive" class=#32770
settext 101 ${DEST}
click 1
window Error class=#32770 timeout=120000
answer ok
gone
window "Tamblo self-extracting archive" class=#32770
count 103 "Extracting " 600
text 103 contains "Extracting a-folder-with-a-long-name-for-the-log\entry-1.txt"
text 103 contains "Extracting a-folder-with-a-long-name-for-the-log\entry-599.txt"
text 103 contains "Extracting a-folder-with-a-long-name-for-the-log\entry-600.txt"
format 103 "Extracting a-folder-with-a-long-name-for-the-log\entry-599.txt" normal
click 1
exit 3
STEPS
  if [ "$(find "$WORK/$c/dest" -type f | wc -l)" -eq 599 ]; then
    pass "$c: 599 files, the damaged one not left behind"
  else
    fail "$c: 599 files, the damaged one not left behind" "$(find "$WORK/$c/dest" -type f | wc -l) files"
  fi
}
