#!/usr/bin/env bash
# Installs what is missing, builds the program alone (not the tests), and starts Narvo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target narvo
exec ./build/narvo "$@"
