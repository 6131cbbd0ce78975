#!/usr/bin/env bash
# Installs what is missing, builds, glues the console stub to the bundled demo
# archive and runs the result: the self-extracting file unpacks itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target qoz tamblo-sfx
mkdir -p out
rm -rf out/demo
./build/qoz sfx -o out/demo-setup --stub linux --from demo/demo.qoz
./build/qoz l out/demo-setup
./out/demo-setup out/demo
echo "Extracted into out/demo:"
find out/demo | sort
