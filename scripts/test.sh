#!/usr/bin/env bash
# Installs what is missing, builds the Check configuration, and runs every test.
#   scripts/test.sh [cmake options...]   e.g. -DNARVO_WERROR=ON, passed to the configure step
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build-check Check "$@"
cd build-check
ctest --output-on-failure -j "$(nproc)" --timeout 600
