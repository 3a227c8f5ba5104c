#!/bin/sh
# A stand-in for the local AI installer script. Arguments: -InstallDir DIR
# -ManifestUrl MANIFEST -Model ID. Its behaviour comes from "fake_mode" beside
# the manifest, a shell fragment setting:
#   EXIT     the exit code (default 0)
#   WRITE    right | wrong | none: the pack files written with the right or a wrong content
#   ERRORS   text written to standard error before exiting
#   FLOOD    a byte count of standard error without a carriage return
while [ $# -gt 0 ]; do
  case "$1" in
    -InstallDir) DIR="$2"; shift 2 ;;
    -ManifestUrl) MANIFEST="$2"; shift 2 ;;
    -Model) MODEL="$2"; shift 2 ;;
    *) shift ;;
  esac
done
EXIT=0
WRITE=right
ERRORS=
FLOOD=0
. "$(dirname "$MANIFEST")/fake_mode"
echo "$DIR|$MANIFEST|$MODEL" > "$(dirname "$MANIFEST")/fake_args"
echo "NARVO_PROGRESS: Downloading runtime "
printf '  %% Total    %% Received %% Xferd  Average Speed   Time    Time     Time  Current\r' >&2
printf ' 45  100M   45  45.0M    0     0  10.0M      0  0:00:10  0:00:04  0:00:06 10.2M\r' >&2
echo "not a status line"
if [ "$WRITE" != none ]; then
  mkdir -p "$DIR/ai/models"
  printf 'server' > "$DIR/ai/llama-server"
  chmod +x "$DIR/ai/llama-server"
  if [ "$WRITE" = right ]; then printf 'model' > "$DIR/ai/models/Qwen3.5-2B-Q4_K_M.gguf"; else printf 'tampered' > "$DIR/ai/models/Qwen3.5-2B-Q4_K_M.gguf"; fi
fi
if [ "$FLOOD" -gt 0 ]; then head -c "$FLOOD" /dev/zero | tr '\0' 'e' >&2; fi
if [ -n "$ERRORS" ]; then printf '%s' "$ERRORS" >&2; fi
echo "NARVO_PROGRESS:Done"
exit "$EXIT"
