#!/usr/bin/env bash
# Lists the program's own functions a start runs (up to the sign-in
# screen and the steps after its first frame), for the link to place side
# by side: the program under callgrind, under a private Xvfb with a fresh
# home, ended through its quit path a while after its first frame. Writes
# the list to src/host/startup_functions.txt itself: run inside a D-Bus
# session, the credential store's daemon prints to the session's output.
#   dbus-run-session -- bench/startup_functions.sh [build folder]
set -euo pipefail
command -v valgrind >/dev/null || { echo "It needs valgrind: sudo apt install valgrind" >&2; exit 1; }
BUILD="$(realpath "${1:-build}")"
PROGRAM="$BUILD/src/host/nolva-helper"
work="$(mktemp -d)"
trap 'kill $xvfb 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
home="$work/home"
mkdir -p "$home"/{config,data,cache,state,runtime}
chmod 700 "$home/runtime"
env -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb NOLVA_STARTUP_TRACE=1 \
  valgrind --tool=callgrind --dump-instr=no --demangle=no --separate-recs=1 \
  --callgrind-out-file="$work/profile" "$PROGRAM" 2>"$work/log" &
program=$!
# Under callgrind the start is some thirty times slower: its first frame,
# then the steps after it.
for _ in $(seq 1 1200); do grep -q "first paint" "$work/log" && break; sleep 0.1; done
sleep 20
kill -TERM $program
wait $program || true
# The functions of the program's own file, in the order first seen.
# Valgrind names no function in the program's start-path section (it reads
# the symbols of .text only): the names listed already, if the program
# still has them, stay first, and those seen now follow.
listed="$(dirname "${BASH_SOURCE[0]}")/../src/host/startup_functions.txt"
# Valgrind names the program's object only while its entry (_start) is in
# .text; without that name nothing of the program would be seen.
grep -qE "^c?ob=\([0-9]+\) .*/$(basename "$PROGRAM")\$" "$work/profile" ||
  { echo "The profile does not name the program's code" >&2; exit 1; }
nm --defined-only --format=posix "$PROGRAM" | awk '{ print $1 }' | sort -u > "$work/defined"
awk -v prog="$(basename "$PROGRAM")" '
  function named(line, table,   id, name) {
    id = line; sub(/^c?(ob|fn)=/, "", id); name = id
    sub(/\).*/, ")", id); sub(/^\([0-9]+\) ?/, "", name)
    if (name != "") table[id] = name
    return id
  }
  /^c?ob=/ { id = named($0, obs); if ($0 ~ /^ob=/) { ob = obs[id]; sub(/.*\//, "", ob) } next }
  /^c?fn=/ { id = named($0, fns); if ($0 ~ /^fn=/ && ob == prog && !(fns[id] in seen)) { seen[fns[id]] = 1; print fns[id] } }
' "$work/profile" | { grep -E '^[A-Za-z_][A-Za-z0-9_.$]*$' || true; } > "$work/seen"
awk 'FNR == NR { defined[$0] = 1; next } ($0 in defined) && !($0 in out) { out[$0] = 1; print }' \
  "$work/defined" "$listed" "$work/seen" > "$work/list"
# GCC folds identical functions of one object into one (-fipa-icf); the
# others become names in the kept one's section, and the link places
# sections: a folded name is listed with the name of its section. A
# complete-object constructor or destructor (C1, D1) and a cold part
# (X.cold) share a section the link script names already.
find "$BUILD/src" -path '*/CMakeFiles/*' -name '*.o' -print0 | xargs -0 readelf -sSW 2>/dev/null |
  awk '
    /^File: / { delete section; next }
    /^  \[ *[0-9]+\] / { n = $0; sub(/^  \[ */, "", n); name = n; sub(/\].*/, "", n); sub(/^[0-9]+\] +/, "", name)
                        sub(/ .*/, "", name); section[n] = name; next }
    $4 == "FUNC" && ($7 in section) && section[$7] ~ /^\.text\./ {
      kept = substr(section[$7], 7); sub(/^(unlikely|hot|startup)\./, "", kept)
      base = $8; sub(/C1E/, "C2E", base); sub(/D1E/, "D2E", base)
      if (kept != $8 && kept != base && kept ".cold" != $8) print $8, kept
    }' | LC_ALL=C sort -u > "$work/folded"
awk 'FNR == NR { kept[$1] = kept[$1] " " $2; next }
     { names = $0 (($0 in kept) ? kept[$0] : ""); n = split(names, each, " ")
       for (i = 1; i <= n; ++i) if (!(each[i] in out)) { out[each[i]] = 1; print each[i] } }' \
  "$work/folded" "$work/list" > "$work/placed"
mv "$work/placed" "$listed"
# The objects defining a listed function of their own (not an inline copy,
# not the static initialiser every object has), named from "CMakeFiles/".
find "$BUILD/src" -path '*/CMakeFiles/*' -name '*.o' -print0 | xargs -0 nm -A --defined-only 2>/dev/null |
  awk -v list="$listed" '
    BEGIN { while ((getline f < list) > 0) if (f !~ /^_GLOBAL__sub_I_/) want[f] = 1 }
    ($2 == "T" || $2 == "t") && ($3 in want) { file = $1; sub(/:[0-9a-f]+$/, "", file); sub(/.*\/CMakeFiles\//, "", file); print file }
  ' | LC_ALL=C sort -u > "$work/objects"
mv "$work/objects" "$(dirname "$listed")/startup_objects.txt"
