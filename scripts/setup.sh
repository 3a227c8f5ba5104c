#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Narvo needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev librapidcheck-dev
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libx11-dev
  libcli11-dev libfmt-dev libssl-dev zlib1g-dev libzip-dev
  libcurl4-openssl-dev libelf-dev libdw-dev libzstd-dev libedit-dev libstb-dev
  libfreetype-dev fonts-dejavu-core fonts-symbola fonts-noto-cjk
  xvfb xauth x11-utils xdotool xclip openssl python3 python3-can python3-canmatrix python3-crcmod python3-cryptography
  lua5.4
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Dear ImGui built with 32-bit characters needs its sources (Debian's own source
# package); without them every sign beyond U+FFFF in the window shows as "?".
if ! bash "$(dirname "$0")/fetch_imgui.sh"; then
  echo "error: Dear ImGui's sources could not be fetched (see above); without them the window shows" >&2
  echo "       its tab icons and the delete button as \"?\". Check the network and run scripts/setup.sh again." >&2
  exit 1
fi
