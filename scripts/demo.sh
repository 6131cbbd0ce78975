#!/usr/bin/env bash
# Installs what is missing, builds qoz and the stubs, and makes the sample
# installers of demo/installer with qoz sfx: the Windows installer
# (out/tamblo-demo-setup.exe, the i686 GUI stub) and the Linux console
# installer, which is then run and installs itself into out/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target qoz tamblo-sfx
cmake -S . -B build-win-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build-win-i686 -j"$jobs" --target tamblo-sfx
mkdir -p out
rm -rf out/demo out/tamblo-demo-setup.exe out/tamblo-demo.run

./build/qoz sfx -o out/tamblo-demo-setup.exe -r -zdemo/installer/windows.txt demo/installer/files/.
./build/qoz l out/tamblo-demo-setup.exe
echo "Windows installer: out/tamblo-demo-setup.exe ($(stat -c %s out/tamblo-demo-setup.exe) bytes)"

./build/qoz sfx -o out/tamblo-demo.run --stub linux -r -zdemo/installer/linux.txt demo/installer/files/.
./out/tamblo-demo.run --accept --target out/demo
echo "The Linux installer installed into out/demo:"
find out/demo | sort
