#!/bin/sh
echo "Hello from the Tamblo Demo ($(dirname "$0"))"
