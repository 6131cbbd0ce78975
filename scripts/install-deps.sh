#!/usr/bin/env bash
# Installs what the build, the tests (also the 32-bit ones under qemu-i386 and
# the GUI ones under wine in Xvfb), the fuzzers and the Windows builds need on
# Debian 12 (as root). Packages already present are left alone.
set -euo pipefail
packages=(cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          zlib1g-dev libssl-dev libbz2-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb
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
# mingw-w64 comes with two thread models; the win32 one keeps the binaries free
# of the winpthread DLL.
for arch in i686 x86_64; do
  if update-alternatives --list "$arch-w64-mingw32-g++" >/dev/null 2>&1; then
    update-alternatives --set "$arch-w64-mingw32-g++" "/usr/bin/$arch-w64-mingw32-g++-win32" >/dev/null 2>&1 || true
    update-alternatives --set "$arch-w64-mingw32-gcc" "/usr/bin/$arch-w64-mingw32-gcc-win32" >/dev/null 2>&1 || true
  fi
done
