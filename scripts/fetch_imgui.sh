#!/usr/bin/env bash
# Fetches the Dear ImGui 1.86 sources from Debian's own source package (the
# same release as libimgui-dev) and unpacks them into .cache/imgui-1.86, where
# cmake/ImGuiWchar32.cmake builds them with 32-bit ImWchar and FreeType.
# apt checks the downloaded files against the signed source index.
# Idempotent: an already unpacked tree is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

DEST="${NARVO_IMGUI_DIR:-$PWD/.cache/imgui-1.86}"
VERSION="1.86+ds-1"

if [ -f "$DEST/imgui.cpp" ] && [ -f "$DEST/misc/freetype/imgui_freetype.cpp" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"   # apt downloads as its own unprivileged user
mkdir -p "$work/lists/partial" "$work/download"
echo "deb-src http://deb.debian.org/debian bookworm main" > "$work/sources.list"

APT_OPTS=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$work/lists"
  -o "Debug::NoLocking=1"
)
apt-get "${APT_OPTS[@]}" update -qq
(cd "$work/download" && apt-get "${APT_OPTS[@]}" source --download-only -qq "imgui=$VERSION")

orig="$(ls "$work"/download/imgui_*.orig.tar.* | head -n1)"
mkdir -p "$work/unpack"
tar -xf "$orig" -C "$work/unpack"
src="$(ls -d "$work"/unpack/imgui-* | head -n1)"
[ -f "$src/imgui.cpp" ] || { echo "fetch_imgui.sh: unexpected source layout in $orig" >&2; exit 1; }

mkdir -p "$(dirname "$DEST")"
rm -rf "$DEST"
mv "$src" "$DEST"
echo "Dear ImGui sources ready in $DEST"
