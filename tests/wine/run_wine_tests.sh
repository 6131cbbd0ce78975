#!/bin/bash
# Runs the Windows build of qoz under wine64 on the archives in tests/data
# and compares what it does with the host build: exit codes of t, x and l,
# the extracted tree (names, folders, contents, modification times) and the
# listing. One wine prefix, made fresh in a temporary folder, serves all runs.
#
#   tests/wine/run_wine_tests.sh <path-to-qoz.exe> <path-to-host-qoz>
#
# Ends with the line "N passed, M failed"; exits non-zero on any failure.
# Needs wine64; the platform checks also need g++-mingw-w64-x86-64 and the
# engine library (libqozengine.a) in qoz.exe's build folder.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 <path-to-qoz.exe> <path-to-host-qoz>" >&2
  exit 2
fi
WIN_QOZ=$(readlink -f "$1")
HOST_QOZ=$(readlink -f "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
DATA=$(cd "$HERE/../data" && pwd)
for f in "$WIN_QOZ" "$HOST_QOZ"; do
  if [ ! -x "$f" ] && [ ! -f "$f" ]; then
    echo "missing: $f" >&2
    exit 2
  fi
done

# shellcheck source=tests/wine/find-wine.sh
. "$HERE/find-wine.sh"
if [ -z "$WINE" ]; then
  echo "wine64 not found (apt-get install wine64)" >&2
  exit 2
fi

# Wine stores non-ASCII names on the Unix side only under a UTF-8 locale.
export LC_ALL=C.UTF-8

WORK=$(mktemp -d /tmp/qoz-wine.XXXXXX)
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: a console program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
cleanup() {
  if [ -n "$WINESERVER" ]; then "$WINESERVER" -k >/dev/null 2>&1; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "wine: $WINE"
if ! timeout 300 "$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1; then
  cat "$WORK/wineboot.log" >&2
  echo "wineboot failed" >&2
  exit 2
fi
# Keep one server alive for all runs: each start would cost seconds.
if [ -n "$WINESERVER" ]; then "$WINESERVER" -p >/dev/null 2>&1; fi

START="$WORK/start"
touch "$START"
sleep 1
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; shift; for line in "$@"; do echo "     $line"; done; }

# Unix path -> the same path through wine's Z: drive.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Runs qoz.exe; output in $WORK/out.win, exit code in $rc_win.
run_win() {
  timeout 120 "$WINE" "$WIN_QOZ" "$@" </dev/null >"$WORK/out.win" 2>&1
  rc_win=$?
}
run_host() {
  timeout 120 "$HOST_QOZ" "$@" </dev/null >"$WORK/out.host" 2>&1
  rc_host=$?
}

# One line per file and folder under $1: type, relative name, size,
# modification time (to the 100 ns wine keeps). Folders that the archive
# does not describe get the time of their making: those times show as "new".
tree_of() {
  (cd "$1" && find . -mindepth 1 \( -newer "$START" -printf '%y %P %s new\n' \) -o \
    -printf '%y %P %s %TY-%Tm-%Td %.15TT\n' | sed 's/^d \(.*\) [0-9]* /d \1 - /' | LC_ALL=C sort)
}
# Files whose contents differ between two trees of equal shape.
content_diff() {
  (cd "$1" && find . -type f -printf '%P\n') | while IFS= read -r f; do
    cmp -s "$1/$f" "$2/$f" || echo "$f"
  done
}

# Compares the extraction of archive $1 (extra switches after it) by both
# builds into fresh folders.
compare_extract() {
  local label=$1 arc=$2
  shift 2
  local hd="$WORK/x-host-$label" wd="$WORK/x-win-$label"
  rm -rf "$hd" "$wd"
  run_host x "$@" "$arc" "$hd"
  run_win x "$@" "$(winpath "$arc")" "$(winpath "$wd")"
  if [ "$rc_win" -ne "$rc_host" ]; then
    fail "$label: x exit code" "wine $rc_win, host $rc_host" "$(tail -5 "$WORK/out.win")"
    return
  fi
  pass "$label: x exit code $rc_win"
  compare_trees "$label" "$hd" "$wd"
}

compare_trees() {
  local label=$1 hd=$2 wd=$3
  mkdir -p "$hd" "$wd"
  # Names, folders and sizes first, then times (separately: a time
  # difference should not hide behind a missing file).
  if diff <(tree_of "$hd" | cut -d' ' -f1-3) <(tree_of "$wd" | cut -d' ' -f1-3) >"$WORK/diff" 2>&1; then
    pass "$label: names, folders and sizes"
  else
    fail "$label: names, folders and sizes" "$(head -20 "$WORK/diff")"
    return
  fi
  local bad
  bad=$(content_diff "$hd" "$wd")
  if [ -z "$bad" ]; then pass "$label: contents"; else fail "$label: contents" "$bad"; fi
  if diff <(tree_of "$hd") <(tree_of "$wd") >"$WORK/diff" 2>&1; then
    pass "$label: modification times"
  else
    fail "$label: modification times" "$(head -20 "$WORK/diff")"
  fi
}

# Entry rows of a listing without their names (the narrow names differ by
# code page and separator), plus the summary line.
listing_rows() {
  tr -d '\r' <"$1" | awk '/^[D.][.S][.*][.<][.>][.U][0-9]/ { print $1, $2, $3, $4, $5, $6, $7, $8 } / entr(y|ies), / { print }'
}

compare_list() {
  local label=$1 arc=$2
  shift 2
  run_host l "$@" "$arc"
  run_win l "$@" "$(winpath "$arc")"
  if [ "$rc_win" -ne "$rc_host" ]; then
    fail "$label: l exit code" "wine $rc_win, host $rc_host"
    return
  fi
  if diff <(listing_rows "$WORK/out.host") <(listing_rows "$WORK/out.win") >"$WORK/diff"; then
    pass "$label: l (exit code $rc_win, entries)"
  else
    fail "$label: l entries" "$(head -20 "$WORK/diff")"
  fi
}

compare_test() {
  local label=$1 arc=$2
  shift 2
  run_host t "$@" "$arc"
  run_win t "$@" "$(winpath "$arc")"
  if [ "$rc_win" -eq "$rc_host" ]; then
    pass "$label: t exit code $rc_win"
  else
    fail "$label: t exit code" "wine $rc_win, host $rc_host" "$(tail -5 "$WORK/out.win")"
  fi
}

# ---- the platform backend on its own ---------------------------------------
# Built from win32_platform_check.cpp against the engine library that sits
# beside qoz.exe in its build folder, with the matching mingw-w64 compiler.
pe_machine() {
  local off
  off=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((off + 4)) -N2 "$1" | tr -d ' '
}
case $(pe_machine "$WIN_QOZ") in
  8664) CHECK_CXX=x86_64-w64-mingw32-g++ ;;
  014c) CHECK_CXX=i686-w64-mingw32-g++ ;;
  *) CHECK_CXX= ;;
esac
ENGINE_LIB=$(dirname "$WIN_QOZ")/libqozengine.a
SRC_ROOT=$(cd "$HERE/../.." && pwd)
if [ -n "$CHECK_CXX" ] && command -v "$CHECK_CXX" >/dev/null && [ -f "$ENGINE_LIB" ]; then
  if "$CHECK_CXX" -std=c++20 -O1 -Wall -Wextra -fno-exceptions -fno-rtti -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
    -I"$SRC_ROOT/src" -I"$SRC_ROOT" "$HERE/win32_platform_check.cpp" "$ENGINE_LIB" -static -municode \
    -o "$WORK/check.exe" >"$WORK/check-build.log" 2>&1; then
    mkdir -p "$WORK/check"
    timeout 120 "$WINE" "$WORK/check.exe" "$(winpath "$WORK/check")" </dev/null >"$WORK/check.out" 2>&1
    rc_check=$?
    while IFS= read -r line; do
      line=${line%$'\r'}
      case $line in
        "ok   "*) pass "platform: ${line#ok   }" ;;
        "FAIL "*) fail "platform: ${line#FAIL }" ;;
        *) echo "     $line" ;;
      esac
    done <"$WORK/check.out"
    if [ "$rc_check" -ne 0 ] && ! grep -q '^FAIL' "$WORK/check.out"; then
      fail "platform: the check program ended with exit code $rc_check"
    fi
  else
    fail "platform: building win32_platform_check.cpp" "$(head -20 "$WORK/check-build.log")"
  fi
else
  echo "skip platform checks (no $ENGINE_LIB or no mingw-w64 compiler)"
fi

# ---- every archive: t, x and l -----------------------------------------
# name, then extra switches
ARCHIVES=(
  "basic.qoz"
  "windows_host.qoz"
  "unicode_names.qoz"
  "no_end_block.qoz"
  "comment.qoz"
  "lz_normal.qoz"
  "lz_lowdist.qoz"
  "volumes_stored.part1.qoz"
  "encrypted_entries.qoz -ppassword"
  "encrypted_headers.qoz -ppassword"
)
for entry in "${ARCHIVES[@]}"; do
  read -r name switches <<<"$entry"
  arc="$DATA/$name"
  label=${name%.qoz}
  # shellcheck disable=SC2086 # switches are single words
  compare_test "$label" "$arc" $switches
  # shellcheck disable=SC2086
  compare_extract "$label" "$arc" $switches
  # shellcheck disable=SC2086
  compare_list "$label" "$arc" $switches
done
# The large PPM/LZ archive is only decoded: its output is 240 MB.
compare_test ppm_lz_switch "$DATA/ppm_lz_switch.qoz"

# ---- malformed archives and a missing one: the same exit codes -----------
for arc in "$DATA"/malformed/*.qoz "$DATA/missing.qoz"; do
  label=malformed/$(basename "$arc" .qoz)
  [ -e "$arc" ] || label="missing archive"
  compare_test "$label" "$arc"
  compare_extract "$label" "$arc"
  compare_list "$label" "$arc"
done

# ---- names outside the ANSI code page ----------------------------------
# A destination folder with characters the ANSI code page cannot hold is
# made and entered through its wide name.
uni_dest_host="$WORK/uh-目的地-é"
uni_dest_win="$WORK/uw-目的地-é"
run_host x "$DATA/unicode_names.qoz" "$uni_dest_host/sub"
run_win x "$(winpath "$DATA/unicode_names.qoz")" "$(winpath "$uni_dest_win/sub")"
if [ "$rc_win" -eq 0 ] && [ "$rc_host" -eq 0 ]; then
  pass "wide destination: x exit code 0"
  compare_trees "wide destination" "$uni_dest_host" "$uni_dest_win"
else
  fail "wide destination: x exit code" "wine $rc_win, host $rc_host" "$(tail -5 "$WORK/out.win")"
fi
# An archive whose own name the ANSI code page cannot hold.
cp "$DATA/basic.qoz" "$WORK/書庫.qoz"
run_win t "$(winpath "$WORK/書庫.qoz")"
if [ "$rc_win" -eq 0 ]; then pass "wide archive name: t"; else fail "wide archive name: t" "exit code $rc_win" "$(tail -5 "$WORK/out.win")"; fi

# ---- existing files: -o- keeps them, -o+ replaces them -------------------
for mode in -o- -o+; do
  hd="$WORK/ow-host$mode" wd="$WORK/ow-win$mode"
  mkdir -p "$hd/testdir" "$wd/testdir"
  for d in "$hd" "$wd"; do
    printf 'old' >"$d/test.txt"
    printf 'old' >"$d/testdir/test.txt"
    touch -d '2001-02-03 04:05:06' "$d/test.txt" "$d/testdir/test.txt"
  done
  run_host x "$mode" "$DATA/basic.qoz" "$hd"
  run_win x "$mode" "$(winpath "$DATA/basic.qoz")" "$(winpath "$wd")"
  if [ "$rc_win" -eq "$rc_host" ]; then
    pass "existing files $mode: x exit code $rc_win"
    compare_trees "existing files $mode" "$hd" "$wd"
  else
    fail "existing files $mode: x exit code" "wine $rc_win, host $rc_host"
  fi
done
# A read-only file is replaced with -o+.
ro="$WORK/ro-win"
mkdir -p "$ro"
printf 'old' >"$ro/test.txt"
chmod a-w "$ro/test.txt"
run_win x -o+ "$(winpath "$DATA/no_end_block.qoz")" "$(winpath "$ro")"
if [ "$rc_win" -eq 0 ] && cmp -s "$ro/test.txt" "$WORK/x-host-no_end_block/test.txt"; then
  pass "read-only file replaced"
else
  fail "read-only file replaced" "exit code $rc_win" "$(tail -5 "$WORK/out.win")"
fi

# Alternate data streams: wine keeps a stream as a file named "file:stream"
# beside the file. A stream name that carries a path is refused.
ns="$WORK/ntfs-win"
mkdir -p "$ns"
run_win x "$(winpath "$DATA/ntfs_stream.qoz")" "$(winpath "$ns")"
if [ "$(cat "$ns/host.txt:extra" 2>/dev/null)" = "stream data" ] && cmp -s "$ns/host.txt" <(printf 'main data'); then
  pass "alternate stream written beside its file"
else
  fail "alternate stream written beside its file" "exit code $rc_win" "$(ls -la "$ns")"
fi
if [ -z "$(find "$WORK" -name '*evil*' 2>/dev/null)" ] && [ "$rc_win" -eq 1 ]; then
  pass "a stream name with a path is refused (warning)"
else
  fail "a stream name with a path is refused (warning)" "exit code $rc_win" "$(find "$WORK" -name '*evil*')"
fi
if [ "$(stat -c %Y "$ns/host.txt")" = "$(date -d '2010-04-26 13:24:20' +%s)" ]; then
  pass "the file keeps its time after its stream is written"
else
  fail "the file keeps its time after its stream is written" "$(stat -c %y "$ns/host.txt")"
fi

# Security descriptors whose offsets or lengths leave their block are not
# given to the system: each is passed over with a warning, and the files
# are written.
acl="$WORK/acl-win"
mkdir -p "$acl"
run_win x "$(winpath "$DATA/acl_damaged.qoz")" "$(winpath "$acl")"
damaged=$(grep -c 'The security data of .* is damaged and was not applied' "$WORK/out.win")
if [ "$rc_win" -eq 1 ] && [ "$damaged" -eq 3 ] && cmp -s "$acl/host.txt" <(printf 'main data') &&
   cmp -s "$acl/b.txt" <(printf 'second file') && cmp -s "$acl/c.txt" <(printf 'third file'); then
  pass "damaged security descriptors are passed over with a warning"
else
  fail "damaged security descriptors are passed over with a warning" "exit code $rc_win, $damaged warnings" \
    "$(tail -5 "$WORK/out.win")"
fi

# A colon in an archived name never reaches an alternate stream: "a.txt:x"
# (a stream of a.txt) and ":x" (a stream of the destination itself) are
# written as plain files with an underscore.
col="$WORK/colon-win"
mkdir -p "$col"
run_win x "$(winpath "$DATA/colon_names.qoz")" "$(winpath "$col")"
if [ "$rc_win" -eq 0 ] && [ "$(cat "$col/a.txt_x" 2>/dev/null)" = "not a stream" ] &&
   [ "$(cat "$col/_x" 2>/dev/null)" = "not on the folder" ] && [ "$(cat "$col/a.txt" 2>/dev/null)" = plain ] &&
   [ -z "$(find "$WORK" -name '*:x')" ]; then
  pass "colons in names become underscores, no stream is written"
else
  fail "colons in names become underscores, no stream is written" "exit code $rc_win" "$(ls -A "$col")"
fi

# Archives written by the host's `qoz a` with the main option groups, read
# by qoz.exe; and one written by qoz.exe under wine, read by the host.
wsrc="$WORK/writer-src"
mkdir -p "$wsrc/sub/empty"
printf 'hello from the writer\n' >"$wsrc/a.txt"
head -c 300000 "$HOST_QOZ" >"$wsrc/sub/binary.bin"
# A Windows program: at -m5 its code goes through the x86 filter, whose
# program qoz.exe's filter machine runs.
cp "$WIN_QOZ" "$wsrc/sub/tool.exe"
printf 'unicode name\n' >"$wsrc/sub/$(printf 'n\303\244me \342\202\254.txt')"
touch -d '2021-03-04 05:06:07.123456700' "$wsrc/a.txt"
for opts in "-m0" "-m3 -s" "-m5 -pPw" "-m5 -s" "-m2 -hpPw -v70000"; do
  label="written by qoz a $opts"
  base="$WORK/w$(printf '%s' "$opts" | tr -dc 'a-z0-9')"
  (cd "$WORK" && "$HOST_QOZ" a -r $opts "$base.qoz" writer-src) >"$WORK/out.host" 2>&1
  arc="$base.qoz"
  [ -f "$base.part1.qoz" ] && arc="$base.part1.qoz"
  pw=""
  case "$opts" in *Pw*) pw="-pPw" ;; esac
  compare_test "$label" "$arc" $pw
  compare_extract "$label" "$arc" $pw
done
run_win a -r -m3 -s -pPw "$(winpath "$WORK/fromwin.qoz")" "$(winpath "$wsrc")"
hd="$WORK/x-host-fromwin"
run_host x -pPw "$WORK/fromwin.qoz" "$hd"
if [ "$rc_win" -eq 0 ] && [ "$rc_host" -eq 0 ] && [ -z "$(content_diff "$wsrc" "$hd/writer-src")" ] &&
  [ -d "$hd/writer-src/sub/empty" ] && [ "$(stat -c %y "$hd/writer-src/a.txt")" = "$(stat -c %y "$wsrc/a.txt")" ]; then
  pass "written by qoz.exe a, read by the host"
else
  fail "written by qoz.exe a, read by the host" "a: $rc_win, x: $rc_host" "$(tail -5 "$WORK/out.win")" \
    "$(tail -5 "$WORK/out.host")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
