#!/usr/bin/env bash
# Configures and builds Narvo with Ninja (ccache when present).
#   scripts/build.sh [build-dir] [build-type]   defaults: build RelWithDebInfo
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
type="${2:-RelWithDebInfo}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type"
cmake --build "$dir"
