#!/bin/sh
# Installs the Narvo local AI pack for one model.
#
#   install_ai_pack.sh -InstallDir DIR -ManifestUrl MANIFEST -Model MODEL_ID
#
# MANIFEST (a file path or an http(s) URL) is a JSON object:
#   {"pack": "narvo-ai-pack.tar.gz",
#    "files": [{"path": "ai/llama-server", "sha256": "<64 hex digits>", "source": "pack:bin/llama-server"},
#              {"path": "ai/models/Qwen3.5-2B-Q4_K_M.gguf", "sha256": "...", "model": "qwen3.5-2b-q4",
#               "source": "https://example.org/Qwen3.5-2B-Q4_K_M.gguf"}]}
# Each file comes from a URL fetched with curl, or ("pack:PATH") from PATH
# inside the pack: a folder or a .tar, .tar.gz, .tgz, .tar.xz or .zip archive
# the user downloaded, named by "pack" (relative to the manifest's folder, or
# an http(s) URL) or by the environment variable NARVO_AI_PACK. Files of
# another model are skipped. Every file is fetched into a staging folder
# inside DIR and checked against its SHA-256; only when all of them match are
# they moved into DIR/<path>. A failure leaves DIR as it was.
#
# Standard output carries "NARVO_PROGRESS:<status>" lines; curl's progress
# meter goes to standard error; a failure is one line on standard error and
# exit status 1.
set -u
umask 077

DIR=
MANIFEST=
MODEL=
while [ $# -gt 0 ]; do
  case "$1" in
    -InstallDir) DIR=${2-}; shift 2 || shift ;;
    -ManifestUrl) MANIFEST=${2-}; shift 2 || shift ;;
    -Model) MODEL=${2-}; shift 2 || shift ;;
    *) printf 'Unknown argument: %s\n' "$1" >&2; exit 2 ;;
  esac
done

progress() { printf 'NARVO_PROGRESS:%s\n' "$1"; }
fail() { printf '%s\n' "$1" >&2; exit 1; }

[ -n "$DIR" ] && [ -n "$MANIFEST" ] && [ -n "$MODEL" ] ||
  fail "Usage: install_ai_pack.sh -InstallDir DIR -ManifestUrl MANIFEST -Model MODEL_ID"
case "$DIR" in /*) ;; *) fail "The installation folder must be an absolute path: $DIR" ;; esac
command -v curl >/dev/null 2>&1 || fail "curl is needed to install the local AI pack; install curl and try again."
if command -v sha256sum >/dev/null 2>&1; then
  sha256() { sha256sum "$1" | cut -d' ' -f1; }
elif command -v shasum >/dev/null 2>&1; then
  sha256() { shasum -a 256 "$1" | cut -d' ' -f1; }
else
  fail "sha256sum is needed to check the local AI pack; install coreutils and try again."
fi

mkdir -p "$DIR" || fail "Cannot create the installation folder $DIR."
chmod 700 "$DIR" 2>/dev/null
STAGING=$(mktemp -d "$DIR/.install.XXXXXX") || fail "Cannot create a staging folder in $DIR."
trap 'rm -rf "$STAGING"' EXIT
trap 'exit 1' HUP INT TERM

fetch() {  # URL TARGET
  curl --fail --location --proto '=http,https' --proto-redir '=https' --retry 2 \
       --connect-timeout 30 --output "$2" "$1" || fail "Download failed: $1"
}

is_url() { case "$1" in http://*|https://*) return 0 ;; *) return 1 ;; esac; }

progress "Reading the manifest"
case "$MANIFEST" in
  http://*|https://*) fetch "$MANIFEST" "$STAGING/manifest.json"; MANIFEST_FILE="$STAGING/manifest.json"; BASE= ;;
  *) MANIFEST_FILE=$MANIFEST; BASE=$(dirname "$MANIFEST") ;;
esac
[ -f "$MANIFEST_FILE" ] || fail "The local AI manifest was not found: $MANIFEST"

# The manifest's entries as lines "path<US>sha256<US>model<US>source" (US: the
# unit separator, 0x1F), and one line "<US>pack<US><US>location" when the
# manifest names a pack.
US=$(printf '\037')
ENTRIES=$(awk -v us="$US" '
  function token() {
    while (pos <= len && substr(text, pos, 1) ~ /[ \t\r\n]/) pos++
    if (pos > len) return ""
    c = substr(text, pos, 1)
    if (c != "\"") { pos++; if (c ~ /[{}\[\]:,]/) return c; while (pos <= len && substr(text, pos, 1) !~ /[ \t\r\n{}\[\]:,]/) pos++; return "literal" }
    value = ""; pos++
    while (pos <= len) {
      c = substr(text, pos, 1)
      if (c == "\\") { n = substr(text, pos + 1, 1); value = value (n == "n" ? "\n" : n == "t" ? "\t" : n); pos += 2; continue }
      if (c == "\"") { pos++; return "string" }
      value = value c; pos++
    }
    bad = 1; return ""
  }
  { text = text $0 "\n" }
  END {
    len = length(text); pos = 1; depth = 0; key = ""; expect_key = 0
    while ((t = token()) != "") {
      if (t == "{" || t == "[") { depth++; if (t == "{") { expect_key = 1; if (depth == 3) { p = ""; s = ""; m = ""; src = "" } } continue }
      if (t == "}" || t == "]") { if (t == "}" && depth == 3) print p us s us m us src; depth--; continue }
      if (t == ",") { if (depth == 1 || depth == 3) expect_key = 1; continue }
      if (t == ":") continue
      if (t == "string" && expect_key) { key = value; expect_key = 0; if (depth == 1) top = key; continue }
      if (t == "string" && depth == 3) {
        if (key == "path") p = value; else if (key == "sha256") s = value; else if (key == "model") m = value; else if (key == "source") src = value
      }
      if (t == "string" && depth == 1 && top == "pack") print us "pack" us us value
    }
    if (bad || depth != 0) exit 1
  }' "$MANIFEST_FILE") || fail "The local AI manifest cannot be read: $MANIFEST"

PACK=${NARVO_AI_PACK-}
if [ -z "$PACK" ]; then
  PACK=$(printf '%s\n' "$ENTRIES" | awk -F "$US" '$1 == "" && $2 == "pack" { print $4; exit }')
  if [ -n "$PACK" ] && ! is_url "$PACK"; then
    case "$PACK" in /*) ;; *) PACK="$BASE/$PACK" ;; esac
  fi
fi
PACK_DIR=

# The folder holding the pack's files, extracted or downloaded once.
open_pack() {
  [ -n "$PACK_DIR" ] && return 0
  [ -n "$PACK" ] || fail "The manifest takes files from a pack, but names none: set \"pack\" in the manifest or NARVO_AI_PACK."
  archive=$PACK
  if is_url "$PACK"; then
    progress "Downloading the local AI pack"
    case "$PACK" in *.zip) archive="$STAGING/pack.zip" ;; *) archive="$STAGING/pack.tar" ;; esac
    fetch "$PACK" "$archive"
  fi
  if [ -d "$archive" ]; then PACK_DIR=$archive; return 0; fi
  [ -f "$archive" ] || fail "The local AI pack was not found: $PACK"
  progress "Unpacking the local AI pack"
  mkdir "$STAGING/pack" || fail "Cannot unpack the local AI pack."
  case "$archive" in
    *.zip) command -v unzip >/dev/null 2>&1 || fail "unzip is needed to open $PACK."
           unzip -q "$archive" -d "$STAGING/pack" || fail "The local AI pack cannot be unpacked: $PACK" ;;
    *) tar -xf "$archive" -C "$STAGING/pack" || fail "The local AI pack cannot be unpacked: $PACK" ;;
  esac
  PACK_DIR="$STAGING/pack"
}

COUNT=0
LIST="$STAGING/files.txt"
: > "$LIST"
OLDIFS=$IFS
IFS='
'
for line in $ENTRIES; do
  IFS=$US read -r path sum model source <<EOT
$line
EOT
  IFS='
'
  [ -z "$path" ] && continue
  [ -n "$model" ] && [ "$model" != "$MODEL" ] && continue
  case "$path" in
    /*|*..*|"") fail "The manifest names a file outside the installation folder: $path" ;;
  esac
  case "$sum" in
    *[!0-9a-fA-F]*|"") fail "The manifest gives no SHA-256 for $path." ;;
  esac
  [ ${#sum} -eq 64 ] || fail "The manifest gives no SHA-256 for $path."
  [ -n "$source" ] || fail "The manifest gives no source for $path."
  COUNT=$((COUNT + 1))
  target="$STAGING/files/$path"
  mkdir -p "$(dirname "$target")" || fail "Cannot stage $path."
  case "$source" in
    http://*|https://*)
      progress "Downloading $path"
      fetch "$source" "$target" ;;
    pack:*)
      open_pack
      inner=${source#pack:}
      case "$inner" in /*|*..*) fail "The manifest names a file outside the pack: $inner" ;; esac
      [ -f "$PACK_DIR/$inner" ] || fail "The local AI pack has no file $inner."
      progress "Copying $path"
      cp "$PACK_DIR/$inner" "$target" || fail "Cannot copy $inner from the local AI pack." ;;
    *) fail "The manifest names an unknown source for $path: $source" ;;
  esac
  progress "Checking $path"
  got=$(sha256 "$target")
  want=$(printf '%s' "$sum" | tr 'A-F' 'a-f')
  [ "$got" = "$want" ] || fail "The file $path from $source does not match its SHA-256 (expected $want, got $got)."
  printf '%s\n' "$path" >> "$LIST"
done
IFS=$OLDIFS
[ "$COUNT" -gt 0 ] || fail "The manifest lists no files for the model $MODEL."

progress "Installing"
while IFS= read -r path; do
  mkdir -p "$DIR/$(dirname "$path")" || fail "Cannot create the folder for $path in $DIR."
  case "$path" in ai/llama-server|*/bin/*) chmod 700 "$STAGING/files/$path" ;; *) chmod 600 "$STAGING/files/$path" ;; esac
  mv -f "$STAGING/files/$path" "$DIR/$path" || fail "Cannot install $path into $DIR."
done < "$LIST"
progress "Local AI installed"
exit 0
