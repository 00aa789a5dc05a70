#!/usr/bin/env bash
# qelenc.exe takes QELENC32.DLL from its own folder alone. Each case copies
# the program's folder (bin/, with or without its QELENC32.DLL) to a folder
# of the case's name and runs qelenc.exe from another folder holding a
# planted QELENC32.DLL, which leaves a marker file when it is loaded:
#   missing   the folder lacks the library: qelenc.exe refuses, naming its
#             own folder, and the planted one is never loaded;
#   beside    the folder has it: the encode runs on it, not the planted one;
#   unicode   the same from a folder named in Greek, outside any ANSI code
#             page of the West (the path is taken in wide characters);
#   long      the same from a folder whose path passes 260 characters.
# Usage: planted_library_test.sh BIN_DIR PLANTED.DLL WORK_DIR   (WINEPREFIX from the environment)
set -u
bin=$1
planted=$2
work=$3
. "$(dirname "$0")/wine_test.sh"

rm -rf "$work"
mkdir -p "$work"
long=$work/long
while [ ${#long} -le 270 ]; do
  long+=/folder-of-a-long-path
done
# name|folder|library (yes: the folder keeps QELENC32.DLL)
cases=(
  "missing|$work/missing|no"
  "beside|$work/beside|yes"
  "unicode|$work/κωδικοποιητής|yes"
  "long|$long|yes"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name folder library <<<"$entry"
  current=$work/current-$name
  mkdir -p "$folder" "$current"
  cp "$bin"/* "$folder/"
  [ "$library" = yes ] || rm "$folder/QELENC32.DLL"
  cp "$planted" "$current/QELENC32.DLL"
  (cd "$current" && "$wine_run" "$folder/qelenc.exe" --size 176x144 --frames 3 -q 8 -o out.avi >run.log 2>&1)
  status=$?
  [ ! -e "$current/planted-library-loaded" ] || fail "$name: the planted QELENC32.DLL was loaded: $(cat "$current/run.log")"
  if [ "$library" = yes ]; then
    [ $status -eq 0 ] || fail "$name: qelenc.exe exits $status: $(cat "$current/run.log")"
    grep -q "^qelenc: out.avi: 3 frames, " "$current/run.log" || fail "$name: qelenc.exe printed: $(cat "$current/run.log")"
    frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$current/out.avi" 2>&1)
    [ "$frames" = 3 ] || fail "$name: out.avi decodes to '$frames' pictures, not 3"
  else
    [ $status -ne 0 ] || fail "$name: qelenc.exe ran without its library"
    grep -q "cannot load QELENC32.DLL from qelenc.exe's own folder" "$current/run.log" ||
      fail "$name: qelenc.exe printed: $(cat "$current/run.log")"
    [ ! -e "$current/out.avi" ] || fail "$name: qelenc.exe wrote out.avi without its library"
  fi
done

finish "planted library: never loaded; qelenc.exe refuses without its own and runs from Greek and long paths"
