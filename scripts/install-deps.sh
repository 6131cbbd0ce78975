#!/usr/bin/env bash
# Installs what the build, the tests (also the 32-bit ones under qemu-i386 and
# the GUI ones under wine in Xvfb), the fuzzers and the Windows builds need on
# Debian 12 (as root). Packages already present are left alone.
set -euo pipefail
packages=(cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          zlib1g-dev libssl-dev libbz2-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb
          g++-multilib qemu-user tmux imagemagick fonts-wine)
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
# mingw-w64 comes with two thread models; the win32 one keeps the binaries free
# of the winpthread DLL.
for arch in i686 x86_64; do
  if update-alternatives --list "$arch-w64-mingw32-g++" >/dev/null 2>&1; then
    update-alternatives --set "$arch-w64-mingw32-g++" "/usr/bin/$arch-w64-mingw32-g++-win32" >/dev/null 2>&1 || true
    update-alternatives --set "$arch-w64-mingw32-gcc" "/usr/bin/$arch-w64-mingw32-gcc-win32" >/dev/null 2>&1 || true
  fi
done
