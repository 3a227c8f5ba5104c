#!/usr/bin/env bash
# Configures and builds Narvo with Ninja (ccache when present).
#   scripts/build.sh [build-dir] [build-type] [cmake options...]
#   defaults: build RelWithDebInfo; options such as -DNARVO_WERROR=ON go to the configure step
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
type="${2:-RelWithDebInfo}"
shift $(( $# < 2 ? $# : 2 ))
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
cmake --build "$dir"
