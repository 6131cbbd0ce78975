#!/bin/sh
# Runs in the installation folder once every file is in place; the
# installer's arguments after "--" arrive here.
echo "installed $(date -u +%Y-%m-%dT%H:%M:%SZ) with arguments: $*" > installed.txt
echo "Tamblo Demo is ready: run $(pwd)/hello.sh"
