#!/usr/bin/env bash
# Installs what the build, the tests (also the 32-bit ones under qemu-i386 and
# the GUI ones under wine in Xvfb), the fuzzers and the Windows builds need on
# Debian 12 (as root). Packages already present are left alone.
set -euo pipefail
packages=(cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          zlib1g-dev libssl-dev libbz2-dev libdeflate-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb
          g++-multilib qemu-user tmux imagemagick fonts-wine icoutils python3-pefile osslsigncode openssl)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The 32-bit wine runs the i686 product (the test suite first checks that
# this machine can run 32-bit programs at all). It needs the i386
# architecture; a failure here only leaves the i686 runs out.
if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  if dpkg --add-architecture i386 && apt-get update -qq &&
     apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null; then
    echo "Installed: wine32:i386"
  else
    echo "wine32:i386 could not be installed: the i686 runs under wine will be skipped"
  fi
fi
# Some kernels refuse 32-bit programs (the IA-32 emulation is switched off).
# There the 32-bit programs run through qemu-i386, registered with the
# kernel's binfmt_misc. The qemu-user of Debian 12 takes minutes to start
# each 32-bit wine process (its memory-map search walks every guest page);
# the one of bookworm-backports takes a second, so that one is used. As
# before, a failure here only leaves the i686 runs out.
probe32=$(mktemp -d)
if printf 'int main(void) { return 0; }\n' | gcc -m32 -static -x c - -o "$probe32/probe" 2>/dev/null &&
   ! "$probe32/probe" 2>/dev/null; then
  qemu_major=$(qemu-i386 --version 2>/dev/null | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
  if [ "${qemu_major:-0}" -lt 8 ]; then
    export DEBIAN_FRONTEND=noninteractive
    if echo 'deb http://deb.debian.org/debian bookworm-backports main' >/etc/apt/sources.list.d/backports.list &&
       apt-get update -qq && apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null; then
      echo "Installed: qemu-user from bookworm-backports"
    else
      echo "qemu-user from bookworm-backports could not be installed"
    fi
  fi
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  # A registration made before holds the qemu it was made with: make it anew.
  if [ -e "$binfmt/qemu-i386" ]; then echo -1 >"$binfmt/qemu-i386" || true; fi
  if [ -e "$binfmt/register" ] &&
     printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:FP' \
       >"$binfmt/register" 2>/dev/null && "$probe32/probe"; then
    echo "32-bit programs run through qemu-i386 ($(qemu-i386 --version | head -1))"
  else
    echo "32-bit programs cannot be run here: the i686 runs under wine will be skipped"
  fi
fi
rm -rf "$probe32"
# mingw-w64 comes with two thread models; the win32 one keeps the binaries free
# of the winpthread DLL.
for arch in i686 x86_64; do
  if update-alternatives --list "$arch-w64-mingw32-g++" >/dev/null 2>&1; then
    update-alternatives --set "$arch-w64-mingw32-g++" "/usr/bin/$arch-w64-mingw32-g++-win32" >/dev/null 2>&1 || true
    update-alternatives --set "$arch-w64-mingw32-gcc" "/usr/bin/$arch-w64-mingw32-gcc-win32" >/dev/null 2>&1 || true
  fi
done
