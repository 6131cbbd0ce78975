#!/bin/bash
# Builds Windows installers with `qoz sfx` from a folder and a script and
# checks them: the x86_64 one installs silently under wine64 (files
# byte-exact, Setup ran), the i686 one is checked for its size (stub plus
# archive, nothing else) and for the archive that `qoz l` and `qoz t` find
# behind the stub. The stubs come from the build folders beside the host
# build (build-win-x86_64, build-win-i686), as `qoz sfx` finds them. Last,
# `cmake --install` of the host build puts qoz and every stub in one
# prefix, where the installed qoz finds them.
#
#   tests/wine/run_installer_tests.sh <path-to-host-qoz>
#
# Ends with the line "N passed, M failed"; exits non-zero on any failure.
set -u

if [ $# -ne 1 ]; then
  echo "usage: $0 <path-to-host-qoz>" >&2
  exit 2
fi
QOZ=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

# shellcheck source=tests/wine/find-wine.sh
. "$HERE/find-wine.sh"
if [ -z "$WINE" ] || ! command -v xvfb-run >/dev/null; then
  echo "wine64 and xvfb-run are needed (apt-get install wine64 xvfb)" >&2
  exit 2
fi

export LC_ALL=C.UTF-8
WORK=$(mktemp -d /tmp/qoz-installer.XXXXXX)
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
cleanup() {
  if [ -n "$WINESERVER" ]; then "$WINESERVER" -k >/dev/null 2>&1; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; shift; for line in "$@"; do echo "     $line"; done; }

# The installer's contents: the sample's files, a binary file with every
# byte value, and a Setup that leaves a marker with its arguments.
FILES="$WORK/files"
mkdir -p "$FILES/docs"
cp "$ROOT"/demo/installer/files/* "$FILES/"
head -c 300000 /dev/urandom >"$FILES/docs/data.bin"
printf '@echo off\r\necho ran %%* > setup-ran.txt\r\n' >"$FILES/setup.bat"
cat >"$WORK/script.txt" <<'EOF'
Title=Tamblo installer test
Text
{
<b>Installs</b> the test files.
}
License=Test license
{
Accept this to go on.
}
Path=C:\tamblo-installer-test
Setup=setup.bat
EOF

# ---- the x86_64 installer under wine64 -------------------------------------
if "$QOZ" sfx -o "$WORK/setup64.exe" --stub windows64 -r -z"$WORK/script.txt" "$FILES/." >"$WORK/sfx.log" 2>&1; then
  pass "qoz sfx --stub windows64"
  if ! timeout 300 "$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1; then
    fail "wineboot" "$(tail -5 "$WORK/wineboot.log")"
  else
    # wineboot goes on in the background; a program started before it ends
    # may find the prefix half made.
    [ -n "$WINESERVER" ] && "$WINESERVER" -w >/dev/null 2>&1
    # The display must outlive the installer: wine may return before its
    # program ends, so the run waits for the wine server to go idle.
    export WINE WINESERVER
    timeout 300 xvfb-run -a bash -c '"$WINE" "$1" /s; rc=$?; "$WINESERVER" -w; exit $rc' sh "$WORK/setup64.exe" \
      </dev/null >"$WORK/run.log" 2>&1
    rc=$?
    dest="$WINEPREFIX/drive_c/tamblo-installer-test"
    if [ "$rc" -eq 0 ]; then pass "silent install: exit code 0"; else fail "silent install: exit code $rc" "$(tail -5 "$WORK/run.log")"; fi
    bad=$(cd "$FILES" && find . -type f -printf '%P\n' | while IFS= read -r f; do cmp -s "$f" "$dest/$f" || echo "$f"; done)
    if [ -z "$bad" ]; then pass "silent install: every file byte-exact"; else fail "silent install: files differ or are missing" $bad; fi
    if grep -q "^ran /s" "$dest/setup-ran.txt" 2>/dev/null; then
      pass "silent install: Setup ran with the installer's /s"
    else
      fail "silent install: Setup did not run" "$(ls "$dest" 2>&1)"
    fi
  fi
else
  fail "qoz sfx --stub windows64" "$(tail -5 "$WORK/sfx.log")"
fi

# ---- the i686 installer: size and the archive behind the stub --------------
if "$QOZ" sfx -o "$WORK/setup32.exe" -r -z"$WORK/script.txt" "$FILES/." >"$WORK/sfx32.log" 2>&1; then
  pass "qoz sfx (the i686 stub by default)"
  stub32=$(sed -n 's/.* bytes of stub (\(.*\)), .*/\1/p' "$WORK/sfx32.log")
  "$QOZ" a -r -z"$WORK/script.txt" "$WORK/plain.qoz" "$FILES/." >/dev/null 2>&1
  want=$(($(stat -c %s "$stub32") + $(stat -c %s "$WORK/plain.qoz")))
  got=$(stat -c %s "$WORK/setup32.exe")
  if [ "$got" -eq "$want" ]; then pass "i686 installer: $got bytes, stub plus archive"; else fail "i686 installer size" "$got bytes, stub plus archive make $want"; fi
  if "$QOZ" l "$WORK/setup32.exe" >"$WORK/l.log" 2>&1 && grep -q "data.bin" "$WORK/l.log" && grep -q "Title=Tamblo installer test" "$WORK/l.log"; then
    pass "i686 installer: qoz l finds the archive and its script"
  else
    fail "i686 installer: qoz l" "$(tail -5 "$WORK/l.log")"
  fi
  if "$QOZ" t "$WORK/setup32.exe" >"$WORK/t.log" 2>&1; then pass "i686 installer: qoz t"; else fail "i686 installer: qoz t" "$(tail -5 "$WORK/t.log")"; fi
else
  fail "qoz sfx (i686)" "$(tail -5 "$WORK/sfx32.log")"
fi

# ---- cmake --install: the tool and every stub in one prefix ----------------
PREFIX="$WORK/installed"
if cmake --install "$(dirname "$QOZ")" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
  missing=""
  for f in bin/qoz lib/tamblo-sfx/tamblo-sfx-linux lib/tamblo-sfx/tamblo-sfx-windows.exe lib/tamblo-sfx/tamblo-sfx-windows64.exe; do
    [ -f "$PREFIX/$f" ] || missing="$missing $f"
  done
  if [ -z "$missing" ]; then pass "cmake --install: qoz and the three stubs"; else fail "cmake --install: missing$missing"; fi
  if "$PREFIX/bin/qoz" sfx -o "$WORK/installed.exe" --stub windows64 -r "$FILES/." >"$WORK/installed.log" 2>&1 &&
     grep -q "lib/tamblo-sfx/tamblo-sfx-windows64.exe" "$WORK/installed.log"; then
    pass "the installed qoz takes the installed stub"
  else
    fail "the installed qoz and its stubs" "$(tail -3 "$WORK/installed.log")"
  fi
else
  fail "cmake --install" "$(tail -5 "$WORK/install.log")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
