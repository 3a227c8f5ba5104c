#!/usr/bin/env bash
# Regenerates cmake/window_start_functions.txt: the functions a window start runs up
# to its idle frames, in the order first entered, which the optimised builds lay side
# by side. Builds narvo in Release with -finstrument-functions and
# scripts/function_order_hook.c, starts it under its own Xvfb with private XDG folders,
# lets the window idle, and names the recorded addresses from the symbol table.
# Only names an optimised build has are kept, with the copies gcc specialised from
# them (.isra, .constprop, .part): instrumented, far more functions stay out of line.
#   scripts/order_functions.sh OPTIMISED_NARVO...   e.g. build-rel/narvo build/narvo
# then commit the list. Stale names in it cost only locality, never a build: rerun
# after large changes to what the window does at start.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: $0 OPTIMISED_NARVO..." >&2; exit 2; }
references=("$@")
dir=build-order
list=cmake/window_start_functions.txt

mkdir -p "$dir"
cc -O2 -c scripts/function_order_hook.c -o "$dir/function_order_hook.o"
# Instrumented, libstdc++'s inline members stay out of line and name themselves to
# the hook; one is a template libstdc++ instantiates without exporting it (the
# directory iterator's shared pointer swap): a window start never calls it, so its
# address is the hook's.
unexported=_ZNSt12__shared_ptrINSt10filesystem7__cxx114_DirELN9__gnu_cxx12_Lock_policyE2EE4swapERS5_
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNARVO_BENCH=OFF \
  -DCMAKE_C_FLAGS=-finstrument-functions -DCMAKE_CXX_FLAGS=-finstrument-functions \
  -DCMAKE_EXE_LINKER_FLAGS="$PWD/$dir/function_order_hook.o -Wl,--defsym=$unexported=__cyg_profile_func_exit"
cmake --build "$dir" --target narvo

home=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/cfg" "$home/data" "$home/state" "$home/run" && chmod 700 "$home/run"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$home/display" 2>/dev/null &
pids+=($!)
until [ -s "$home/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$home/display")"
# No update check: the list should not depend on the network.
NARVO_NO_UPDATE_CHECK=1 XDG_CONFIG_HOME="$home/cfg" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
  XDG_RUNTIME_DIR="$home/run" \
  NARVO_FUNCTION_ORDER_FILE="$home/entered" "$dir/narvo" >/dev/null 2>&1 &
pids+=($!)
timeout 120 xdotool search --sync --onlyvisible --name '^Narvo' >/dev/null
sleep 3  # the first frames are drawn; the window idles
cp "$home/entered" "$home/idle"

{
  echo "# The functions a window start runs up to its idle frames, in the order first entered."
  echo "# Made by scripts/order_functions.sh; the optimised builds place them side by side."
  for reference in "${references[@]}"; do nm --defined-only "$reference"; done >"$home/kept"
  nm --defined-only "$dir/narvo" >"$home/recorded"
  awk '
    FILENAME == ARGV[1] {
      if ($2 !~ /^[tTwW]$/) next
      kept[$3] = 1
      if ($3 !~ /\.cold/ && match($3, /\.(isra|constprop|part)\./)) copies[substr($3, 1, RSTART - 1)] = copies[substr($3, 1, RSTART - 1)] " " $3
      next
    }
    FILENAME == ARGV[2] { if ($2 ~ /^[tTwW]$/) names[$1] = names[$1] " " $3; next }
    {
      key = sprintf("%016s", $1); gsub(/ /, "0", key)
      n = split(names[key], each, " ")
      for (i = 1; i <= n; i++) {
        if (each[i] in kept) emit(each[i])
        base = each[i]
        if (match(base, /\.(isra|constprop|part)\./)) base = substr(base, 1, RSTART - 1)
        m = split(copies[base], copy, " ")
        for (j = 1; j <= m; j++) emit(copy[j])
      }
    }
    function emit(name) { if (!(name in listed)) { listed[name] = 1; print name } }
  ' "$home/kept" "$home/recorded" "$home/idle"
} >"$list"
echo "$(grep -vc '^#' "$list") functions in $list"
