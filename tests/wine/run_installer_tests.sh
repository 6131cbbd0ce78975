#!/bin/bash
# Builds Windows installers with `qoz sfx` from a folder and a script and
# checks them: the x86_64 one installs silently under wine64 (files
# byte-exact, Setup ran), the i686 one is checked for its size (stub plus
# archive, nothing else) and for the archive that `qoz l` and `qoz t` find
# behind the stub. Branded installers (--icon, --version, --elevation) are
# read back with pefile, wrestool and Windows' own version reader and
# installed; the x86_64 one is signed with osslsigncode and installed
# again. The stubs come from the build folders beside the host build
# (build-win-x86_64, build-win-i686), as `qoz sfx` finds them. Last,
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

# Runs installer $1 silently under wine64 (in Xvfb) and checks the result,
# naming the checks after $2: exit code 0, every file byte-exact, Setup ran.
install_and_check() {
  local exe=$1 label=$2 rc bad dest="$WINEPREFIX/drive_c/tamblo-installer-test"
  rm -rf "$dest"
  # The display must outlive the installer: wine may return before its
  # program ends, so the run waits for the wine server to go idle.
  timeout 300 xvfb-run -a bash -c '"$WINE" "$1" /s; rc=$?; "$WINESERVER" -w; exit $rc' sh "$exe" \
    </dev/null >"$WORK/run.log" 2>&1
  rc=$?
  if [ "$rc" -eq 0 ]; then pass "$label: exit code 0"; else fail "$label: exit code $rc" "$(tail -5 "$WORK/run.log")"; fi
  bad=$(cd "$FILES" && find . -type f -printf '%P\n' | while IFS= read -r f; do cmp -s "$f" "$dest/$f" || echo "$f"; done)
  if [ -z "$bad" ]; then pass "$label: every file byte-exact"; else fail "$label: files differ or are missing" $bad; fi
  if grep -q "^ran /s" "$dest/setup-ran.txt" 2>/dev/null; then
    pass "$label: Setup ran with the installer's /s"
  else
    fail "$label: Setup did not run" "$(ls "$dest" 2>&1)"
  fi
}

# ---- the x86_64 installer under wine64 -------------------------------------
wine_ready=0
if "$QOZ" sfx -o "$WORK/setup64.exe" --stub windows64 -r -z"$WORK/script.txt" "$FILES/." >"$WORK/sfx.log" 2>&1; then
  pass "qoz sfx --stub windows64"
  if ! timeout 300 "$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1; then
    fail "wineboot" "$(tail -5 "$WORK/wineboot.log")"
  else
    # wineboot goes on in the background; a program started before it ends
    # may find the prefix half made.
    [ -n "$WINESERVER" ] && "$WINESERVER" -w >/dev/null 2>&1
    export WINE WINESERVER
    wine_ready=1
    install_and_check "$WORK/setup64.exe" "silent install"
    # Without a desktop for its dialog the installer installs nothing: that
    # ends with exit code 2, never 0, and no Setup.
    dest="$WINEPREFIX/drive_c/tamblo-installer-test"
    rm -rf "$dest"
    "$WINESERVER" -w >/dev/null 2>&1
    (unset DISPLAY; timeout 120 "$WINE" "$WORK/setup64.exe" /s </dev/null >"$WORK/nodisplay.log" 2>&1)
    rc=$?
    "$WINESERVER" -w >/dev/null 2>&1
    if [ "$rc" -eq 2 ] && [ ! -e "$dest/setup-ran.txt" ]; then
      pass "no desktop for the dialog: exit code 2, nothing run"
    else
      fail "no desktop for the dialog: exit code 2, nothing run" "exit code $rc" "$(ls "$dest" 2>&1)"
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
  # The product itself, where this machine runs 32-bit programs (the
  # caller sets RUN_I686=1 after its probe; wine64 hands a 32-bit program
  # to the 32-bit wine of the same prefix).
  if [ "${RUN_I686:-0}" = 1 ] && [ "$wine_ready" = 1 ]; then
    install_and_check "$WORK/setup32.exe" "i686 silent install"
  fi
else
  fail "qoz sfx (i686)" "$(tail -5 "$WORK/sfx32.log")"
fi

# ---- branded installers: icon, version details, execution level ----------
# An icon of four images (the 256-pixel one a PNG), the version strings with
# a comma and a non-ASCII character in their values; read back with pefile
# (python3-pefile) and wrestool (icoutils), and by Windows' own version
# reader under wine; the x86_64 one still installs byte-exact.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
convert -size 256x256 gradient:'#2060c0'-'#e0a020' -define icon:auto-resize=256,48,32,16 "$WORK/brand.ico"
printf '%s\n' "ProductName=Tamblo Brand Test" "ProductVersion=3.4 beta" "FileVersion=3.4.5.6" \
  "CompanyName=Tamblo Test, Inc." "FileDescription=Brand test installer" "LegalCopyright=© 2026 Tamblo Test" \
  "OriginalFilename=brand.exe" >"$WORK/version.txt"
version_option=$(paste -sd, "$WORK/version.txt")
for arch in 64 32; do
  stub=windows; [ "$arch" = 64 ] && stub=windows64
  level=asInvoker; [ "$arch" = 32 ] && level=requireAdministrator
  elevation=user; [ "$arch" = 32 ] && elevation=admin
  exe="$WORK/brand$arch.exe"
  if "$QOZ" sfx -o "$exe" --stub $stub --icon "$WORK/brand.ico" --version "$version_option" --elevation $elevation \
       -r -z"$WORK/script.txt" "$FILES/." >"$WORK/brand.log" 2>&1; then
    pass "qoz sfx --stub $stub --icon --version --elevation $elevation"
  else
    fail "qoz sfx --stub $stub --icon --version --elevation $elevation" "$(tail -5 "$WORK/brand.log")"
    continue
  fi
  if out=$("$PY" "$HERE/check_resources.py" "$exe" "$WORK/brand.ico" "$WORK/version.txt" 3.4.5.6 $level 2>&1); then
    pass "brand$arch: pefile reads the icon byte-exact, the version strings, $level, the checksum"
  else
    fail "brand$arch: resources read back with pefile" "$out"
  fi
  # wrestool pads the icon file it writes with zeros (also for a stub
  # linked with windres): the given .ico must be all of what comes before.
  if wrestool -x --type=14 --name=100 -o "$WORK/back.ico" "$exe" 2>"$WORK/wrestool.log" &&
     cmp -s -n "$(stat -c %s "$WORK/brand.ico")" "$WORK/back.ico" "$WORK/brand.ico" &&
     [ -z "$(tail -c +"$(($(stat -c %s "$WORK/brand.ico") + 1))" "$WORK/back.ico" | tr -d '\0')" ]; then
    pass "brand$arch: wrestool extracts icon 100 as the given .ico"
  else
    fail "brand$arch: wrestool's icon 100 differs from the given .ico" "$(cat "$WORK/wrestool.log")"
  fi
  if "$QOZ" t "$exe" >"$WORK/t.log" 2>&1; then pass "brand$arch: qoz t"; else fail "brand$arch: qoz t" "$(tail -3 "$WORK/t.log")"; fi
done
# The stub's own version details, and the manifest of a plain installer.
if out=$("$PY" "$HERE/check_resources.py" "$WORK/setup32.exe" - - 0.9.0.0 none 2>&1 | grep -v checksum); [ -z "$out" ]; then
  pass "plain installer: the stub's version 0.9.0.0 and no execution level"
else
  fail "plain installer: resources" "$out"
fi
if [ "$wine_ready" = 1 ] && [ -f "$WORK/brand64.exe" ]; then
  install_and_check "$WORK/brand64.exe" "branded install"
  if x86_64-w64-mingw32-gcc -municode -O2 -o "$WORK/version_probe.exe" "$HERE/version_probe.c" -lversion 2>"$WORK/cc.log"; then
    "$WINE" "$WORK/version_probe.exe" "Z:$(echo "$WORK/brand64.exe" | tr / '\\')" 2>/dev/null | tr -d '\r' >"$WORK/probe.txt"
    # The probe ran without a display: its wine server must be gone before
    # the next installer starts, or that one finds no desktop for its dialog.
    [ -n "$WINESERVER" ] && "$WINESERVER" -w >/dev/null 2>&1
    { echo "file 3.4.5.6 product 3.4.0.0"; cat "$WORK/version.txt"; } >"$WORK/probe-want.txt"
    if diff <(sort "$WORK/probe-want.txt") <(sort "$WORK/probe.txt") >"$WORK/probe.diff"; then
      pass "GetFileVersionInfo under wine sees the numbers and every string"
    else
      fail "GetFileVersionInfo under wine" "$(cat "$WORK/probe.diff")"
    fi
  else
    fail "version probe: compile" "$(tail -3 "$WORK/cc.log")"
  fi
fi

# ---- a signed installer -----------------------------------------------------
# osslsigncode signs the branded installer with a throwaway key: the
# certificate table goes behind the archive; the stub and qoz still find
# the archive, and the signature verifies.
if [ -f "$WORK/brand64.exe" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tamblo Test Signer" \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >"$WORK/openssl.log" 2>&1
  if osslsigncode sign -certs "$WORK/cert.pem" -key "$WORK/key.pem" -n "Tamblo Brand Test" \
       -in "$WORK/brand64.exe" -out "$WORK/signed64.exe" >"$WORK/sign.log" 2>&1; then
    pass "osslsigncode signs the installer"
    if osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/signed64.exe" >"$WORK/verify.log" 2>&1; then
      pass "osslsigncode verify accepts the signed installer"
    else
      fail "osslsigncode verify" "$(tail -5 "$WORK/verify.log")"
    fi
    if "$QOZ" l "$WORK/signed64.exe" >"$WORK/l.log" 2>&1 && grep -q "data.bin" "$WORK/l.log"; then
      pass "signed installer: qoz l"
    else
      fail "signed installer: qoz l" "$(tail -5 "$WORK/l.log")"
    fi
    if "$QOZ" t "$WORK/signed64.exe" >"$WORK/t.log" 2>&1; then pass "signed installer: qoz t"; else fail "signed installer: qoz t" "$(tail -5 "$WORK/t.log")"; fi
    [ "$wine_ready" = 1 ] && install_and_check "$WORK/signed64.exe" "signed install"
  else
    fail "osslsigncode sign" "$(tail -5 "$WORK/sign.log")"
  fi
fi

# ---- what cannot be branded: a message, no installer -------------------------
printf 'not an icon' >"$WORK/bad.ico"
while IFS='|' read -r args message; do
  rm -f "$WORK/refused.exe"
  # shellcheck disable=SC2086
  if ! "$QOZ" sfx -o "$WORK/refused.exe" $args -r "$FILES/." >"$WORK/refused.log" 2>&1 &&
     grep -q "$message" "$WORK/refused.log" && [ ! -e "$WORK/refused.exe" ] && ! ls "$WORK"/refused.exe* >/dev/null 2>&1; then
    pass "refused, no output: $args"
  else
    fail "qoz sfx $args: should say \"$message\" and write nothing" "$(tail -3 "$WORK/refused.log")"
  fi
done <<LIST
--stub windows64 --icon $WORK/bad.ico|cannot use the icon
--stub windows64 --icon $WORK/missing.ico|cannot read the icon
--stub windows --version FileVersion=beta|FileVersion must start with a version number
--stub windows --version Comments=x|unknown version field
--stub windows --elevation maybe|takes user, admin or auto
--stub linux --icon $WORK/brand.ico|not a Windows executable
--stub $WORK/signed64.exe --version ProductName=x|already holds an archive
LIST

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
