#!/usr/bin/env bash
# Installs what is missing, builds, and extracts the bundled demo archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target qoz
rm -rf out/demo
./build/qoz l demo/demo.qoz
./build/qoz x demo/demo.qoz out/demo
echo "Extracted into out/demo:"
find out/demo | sort
