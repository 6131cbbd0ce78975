#!/bin/bash
# The speed the installer's users get: a silent install of a fixed archive
# under wine, timed as a whole process, the product stub (MinSizeRel) against
# `qoz.exe x` of the same archive (same build type) and against the same stub
# built at -O2 throughout. Prints the stub's size and the speed ratios; never
# fails on time (a ratio is a figure, not a verdict).
#
#   bench/wine-speed.sh <path-to-host-qoz> [runs]
#
# The product is the i686 stub under 32-bit wine. A machine that cannot run
# 32-bit programs (a kernel without i386 support) prints "skipped: <reason>"
# for it and times the x86_64 stub under wine64 instead, so a figure is still
# printed. The archive is made here from files every Debian machine with the
# build dependencies has: the i386 wine DLLs (programs) and the C++ library
# headers (text), about 45 MB in some 900 files, packed at -m3.
#
# SPEED_ARCH=x86_64 times the x86_64 stub under wine64 whatever the machine
# runs. Where the 32-bit programs run through qemu-i386 (see
# scripts/install-deps.sh), the i686 figures are the emulator's: the emulated
# processor weighs the code differently from a real one, and wine's own 32-bit
# code is emulated too, so the x86_64 figures beside them are the ones taken
# on a real processor.
#
# Needs the Windows builds of the product (build-win-<arch>/tamblo-sfx.exe and
# qoz.exe, MinSizeRel); builds the -O2 stub in build-win-<arch>-o2.
set -u

if [ $# -lt 1 ]; then
  echo "usage: $0 <path-to-host-qoz> [runs]" >&2
  exit 2
fi
QOZ=$(readlink -f "$1")
RUNS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)

export LC_ALL=C
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WORK=$(mktemp -d /tmp/qoz-wine-speed.XXXXXX)
WINESERVER=""
cleanup() {
  if [ -n "$WINESERVER" ]; then WINEPREFIX="$WORK/prefix" "$WINESERVER" -k >/dev/null 2>&1; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

skip() { echo "skipped: $*"; exit 0; }

command -v xvfb-run >/dev/null || skip "xvfb-run is missing (apt-get install xvfb)"

if [ -f "$ROOT/build-win-i686/tamblo-sfx.exe" ]; then
  size=$(stat -c %s "$ROOT/build-win-i686/tamblo-sfx.exe")
  echo "i686 stub (the product): $size bytes (at most 122880 while its hot code is built for speed; 100864 the aim)"
fi

# ---- which stub: i686 under 32-bit wine when this machine runs it ----------
ARCH=""
if [ "${SPEED_ARCH:-}" = x86_64 ]; then
  echo "the x86_64 stub under wine64, as asked"
elif [ -x /usr/lib/wine/wine ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "skipped: i686 under 32-bit wine: this machine does not run 32-bit programs (the 32-bit wine loader does not start)"
elif [ -x /usr/lib/wine/wine ] && command -v i686-w64-mingw32-gcc >/dev/null; then
  printf 'int main(void) { return 42; }\n' >"$WORK/probe.c"
  if i686-w64-mingw32-gcc -static -o "$WORK/probe.exe" "$WORK/probe.c" 2>"$WORK/probe.log"; then
    WINEPREFIX="$WORK/probe-prefix" WINEARCH=win32 timeout 120 /usr/lib/wine/wine "$WORK/probe.exe" \
      </dev/null >>"$WORK/probe.log" 2>&1
    rc=$?
    WINEPREFIX="$WORK/probe-prefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1
    if [ "$rc" -eq 42 ]; then
      ARCH=i686
    else
      echo "skipped: i686 under 32-bit wine: a static i686 program did not run (exit code $rc: $(head -c 200 "$WORK/probe.log" | tr '\n' ' '))"
    fi
  else
    echo "skipped: i686 under 32-bit wine: no i686 compiler"
  fi
else
  echo "skipped: i686 under 32-bit wine: 32-bit wine (wine32:i386) or the i686 compiler is missing"
fi
if [ "$ARCH" = i686 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  echo "i686 under 32-bit wine, through qemu-i386: the times below are the emulator's"
fi
if [ "$ARCH" = i686 ]; then
  WINE=/usr/lib/wine/wine
  WINESERVER=/usr/lib/wine/wineserver
  export WINEARCH=win32
else
  [ -x /usr/lib/wine/wine64 ] || skip "wine64 is missing as well"
  ARCH=x86_64
  WINE=/usr/lib/wine/wine64
  WINESERVER=/usr/lib/wine/wineserver64
  [ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
  export WINEARCH=win64
  [ "${SPEED_ARCH:-}" = x86_64 ] || echo "in its place: the x86_64 stub under wine64"
fi
export WINEPREFIX="$WORK/prefix" WINE WINESERVER

BUILD="$ROOT/build-win-$ARCH"
for f in tamblo-sfx.exe qoz.exe; do
  [ -f "$BUILD/$f" ] || skip "$BUILD/$f is missing (the MinSizeRel Windows build)"
done
stub_size=$(stat -c %s "$BUILD/tamblo-sfx.exe")
echo "stub ($ARCH, MinSizeRel): $stub_size bytes"

# ---- the same stub at -O2 throughout ---------------------------------------
O2="$ROOT/build-win-$ARCH-o2"
if ! { cmake -S "$ROOT" -B "$O2" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$ARCH.cmake" \
         -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_CXX_FLAGS_MINSIZEREL="-O2 -DNDEBUG" -DQOZ_HOT_OPTIONS=-O2 \
         >"$WORK/o2.log" 2>&1 &&
       cmake --build "$O2" -j"$(nproc)" --target tamblo-sfx >>"$WORK/o2.log" 2>&1; }; then
  tail -20 "$WORK/o2.log"
  skip "the -O2 stub did not build"
fi
echo "stub ($ARCH, -O2): $(stat -c %s "$O2/tamblo-sfx.exe") bytes"

# ---- the archive ------------------------------------------------------------
FILES="$WORK/files"
mkdir -p "$FILES/programs" "$FILES/headers"
total=0
for dll in $(find /usr/lib/i386-linux-gnu/wine/i386-windows -maxdepth 1 -name '*.dll' -size -513k | sort); do
  cp "$dll" "$FILES/programs/"
  total=$((total + $(stat -c %s "$dll")))
  [ "$total" -lt 31457280 ] || break
done
[ -d /usr/include/c++/12 ] && cp -r /usr/include/c++/12/. "$FILES/headers/"
count=$(find "$FILES" -type f | wc -l)
[ "$count" -gt 100 ] || skip "too few files for the archive ($count)"
cat >"$WORK/script.txt" <<'EOF'
Title=Speed
Path=C:\speed-stub
Silent=1
Overwrite=1
EOF
"$QOZ" a -m3 -r -z"$WORK/script.txt" "$WORK/speed.qoz" "$FILES/." >"$WORK/pack.log" 2>&1 || { tail -5 "$WORK/pack.log"; skip "qoz a failed"; }
"$QOZ" sfx -o "$WORK/stub.exe" --stub "$BUILD/tamblo-sfx.exe" --from "$WORK/speed.qoz" >>"$WORK/pack.log" 2>&1 &&
  "$QOZ" sfx -o "$WORK/stub-o2.exe" --stub "$O2/tamblo-sfx.exe" --from "$WORK/speed.qoz" >>"$WORK/pack.log" 2>&1 ||
  { tail -5 "$WORK/pack.log"; skip "qoz sfx failed"; }
echo "archive: $count files, $(du -sb "$FILES" | cut -f1) bytes, packed (-m3) $(stat -c %s "$WORK/speed.qoz") bytes"

timeout 300 "$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1 || { tail -5 "$WORK/wineboot.log"; skip "wineboot failed"; }
"$WINESERVER" -w
cp "$BUILD/qoz.exe" "$WORK/speed.qoz" "$WINEPREFIX/drive_c/"

# Each run: remove the destination, start the program, wait until the wine
# server is idle (wine may return before its program ends); one display for
# all runs. The three take turns, so a slower machine slows all of them.
cat >"$WORK/runs.sh" <<'EOF'
set -u
WORK=$1; RUNS=$2
now() { date +%s.%N; }
for run in $(seq 0 "$RUNS"); do
  for what in stub o2 qozx; do
    rm -rf "$WINEPREFIX/drive_c/speed-stub" "$WINEPREFIX/drive_c/speed-x"
    "$WINESERVER" -w
    t0=$(now)
    case $what in
      stub) "$WINE" "$WORK/stub.exe" /s ;;
      o2) "$WINE" "$WORK/stub-o2.exe" /s ;;
      qozx) "$WINE" 'C:\qoz.exe' x -o+ 'C:\speed.qoz' 'C:\speed-x\' >/dev/null ;;
    esac
    rc=$?
    "$WINESERVER" -w
    t1=$(now)
    # The first round warms the caches and checks the output; it is not counted.
    if [ "$run" -eq 0 ]; then
      dest=$WINEPREFIX/drive_c/speed-stub
      [ "$what" = qozx ] && dest=$WINEPREFIX/drive_c/speed-x
      echo "check $what $rc $(find "$dest" -type f 2>/dev/null | wc -l)"
    else
      echo "time $what $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')"
    fi
  done
done
EOF
timeout 900 xvfb-run -a bash "$WORK/runs.sh" "$WORK" "$RUNS" </dev/null >"$WORK/runs.log" 2>"$WORK/runs.err"

broken=$(awk -v n="$count" '$1 == "check" && ($3 != 0 || $4 != n) {print $2 " (exit code " $3 ", " $4 " of " n " files)"}' "$WORK/runs.log")
if [ -n "$broken" ] || ! grep -q '^time' "$WORK/runs.log"; then
  echo "the runs did not install the archive: $broken"
  tail -5 "$WORK/runs.err"
  exit 1
fi
median() { grep "^time $1 " "$WORK/runs.log" | awk '{print $3}' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
range() { grep "^time $1 " "$WORK/runs.log" | awk '{print $3}' | sort -n | awk '{v[NR]=$1} END {printf "%.2f-%.2f", v[1], v[NR]}'; }
stub=$(median stub); o2=$(median o2); qozx=$(median qozx)
printf 'silent install, %s runs each in turn (median s, range): stub %.2f (%s), -O2 stub %.2f (%s), qoz.exe x %.2f (%s)\n' \
  "$RUNS" "$stub" "$(range stub)" "$o2" "$(range o2)" "$qozx" "$(range qozx)"
printf 'speed of the stub (%s) against the -O2 stub: %.2fx (target 0.9x)\n' "$ARCH" "$(awk -v a="$o2" -v b="$stub" 'BEGIN {print a / b}')"
printf 'speed of the stub (%s) against qoz.exe x: %.2fx (target 0.9x)\n' "$ARCH" "$(awk -v a="$qozx" -v b="$stub" 'BEGIN {print a / b}')"
