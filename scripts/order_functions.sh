#!/usr/bin/env bash
# Regenerates cmake/window_start_functions.txt: the functions of narvo's own code a
# window start runs up to its idle frames, which the optimised builds lay side by
# side. Starts each given optimised narvo under valgrind's callgrind (no second
# build: the names are those of the optimised code itself, with the copies gcc
# specialised, .isra, .constprop, .part, and the static initialisers) on its own
# Xvfb with private XDG folders, lets the window idle, dumps what ran and keeps the
# functions of the program's own object, in the order callgrind recorded them.
#   scripts/order_functions.sh OPTIMISED_NARVO...   e.g. build-release/narvo
# then commit the list. Stale names in it cost only locality, never a build: rerun
# after changes to what the window does at start (needs valgrind, Xvfb, xdotool).
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: $0 OPTIMISED_NARVO..." >&2; exit 2; }
list=cmake/window_start_functions.txt

home=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$home/display" 2>/dev/null &
pids+=($!)
until [ -s "$home/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$home/display")"

# Runs one binary to its idle window and writes callgrind's dump to $home/NUMBER.
record() {
  local narvo=$1 out=$2
  rm -rf "$home/cfg" "$home/data" "$home/state" "$home/cache" "$home/run"
  mkdir -p "$home/cfg" "$home/data" "$home/state" "$home/cache" "$home/run" && chmod 700 "$home/run"
  # No update check: the list should not depend on the network.
  local env=(NARVO_NO_UPDATE_CHECK=1 XDG_CONFIG_HOME="$home/cfg" XDG_DATA_HOME="$home/data"
             XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run")
  # A first start writes the config folder and keeps the shader program; the
  # list is taken from a later start.
  env "${env[@]}" "$narvo" >/dev/null 2>&1 &
  local first=$!
  timeout 120 xdotool search --sync --onlyvisible --name '^Narvo' >/dev/null
  kill "$first"; wait "$first" 2>/dev/null || true
  env "${env[@]}" valgrind --tool=callgrind --demangle=no --callgrind-out-file="$home/callgrind.%p" \
    "$narvo" >/dev/null 2>&1 &
  local pid=$!
  pids+=($pid)
  timeout 600 xdotool search --sync --onlyvisible --name '^Narvo' >/dev/null
  sleep 10  # the first frames are drawn; the window idles
  callgrind_control --dump "$pid" >/dev/null
  until ls "$home/callgrind.$pid".* >/dev/null 2>&1; do sleep 0.5; done
  sleep 2
  cp "$home/callgrind.$pid".1 "$out"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

binaries=()
for narvo in "$@"; do binaries+=("$(realpath "$narvo")"); done
for i in "${!binaries[@]}"; do record "${binaries[$i]}" "$home/$i"; done

{
  echo "# The functions a window start runs up to its idle frames."
  echo "# Made by scripts/order_functions.sh; the optimised builds place them side by side."
  # callgrind names a function once with its number, then by the number alone; a
  # function met again in a cycle of calls gets a 'N suffix.
  for i in "${!binaries[@]}"; do
    awk -v own="${binaries[$i]}" '
      function named(text, table,    id, rest) {
        if (match(text, /^\([0-9]+\)/)) {
          id = substr(text, 2, RLENGTH - 2); rest = substr(text, RLENGTH + 2)
          if (rest != "") table[id] = rest
          return table[id]
        }
        return text
      }
      /^ob=/ { object = named(substr($0, 4), objects); next }
      /^cob=/ { callee_object = named(substr($0, 5), objects); next }
      /^fn=/ { name = named(substr($0, 4), functions); if (object == own) print name; next }
      /^cfn=/ {
        name = named(substr($0, 5), functions)
        if ((callee_object != "" ? callee_object : object) == own) print name
        callee_object = ""
      }
    ' "$home/$i"
  done | sed -E "s/'[0-9]+$//" | grep -v -e '^(below main)$' -e '^0x' | awk '!seen[$0]++'
} >"$list"
echo "$(grep -vc '^#' "$list") functions in $list"
