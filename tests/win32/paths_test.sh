#!/usr/bin/env bash
# qelenc.exe under Wine with paths that its ANSI code page (1252 here)
# cannot carry or that pass MAX_PATH, each given as a Windows user types it:
#   latin1    a relative folder of Latin-1 letters (in the code page, but
#             not as UTF-8 bytes, which libavformat takes)
#   greek     a relative folder of Greek letters, outside the code page
#   cjk       a relative folder of Japanese, outside it
#   long      an absolute path of 300 characters
#   extended  the same folder marked \\?\
# In each folder: a coded AVI with its --log and --plot (-o), that AVI read
# back into Matroska (-i), a three-level file split into its levels (split)
# and the plot drawn again from the log (plot). Every row but the last also
# holds a copy of the program's folder, which runs the row, so that PLplot's
# files and QELENC32.DLL are found in a folder of that name. ffprobe must read
# every file with the frames coded and the plots as pictures of their size.
# Usage: paths_test.sh BIN_DIR WORK_DIR   (WINEPREFIX from the environment)
set -u
bin=$1
work=$2
. "$(dirname "$0")/wine_test.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
long=$work/long
while [ ${#long} -le 300 ]; do
  long+=/a-folder-of-a-long-path
done
windows() { echo "Z:${1//\//\\}"; }  # Wine's drive Z: is the Unix root

# name|folder on this side|the folder as qelenc.exe is told it|holds the program
rows=(
  "latin1|$work/Ünïcødé-çà|Ünïcødé-çà|yes"
  "greek|$work/κωδικοποιητής|κωδικοποιητής|yes"
  "cjk|$work/動画の符号化|動画の符号化|yes"
  "long|$long|$(windows "$long")|yes"
  "extended|$long|\\\\?\\$(windows "$long")|no"
)

frames_of() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>&1; }
picture_of() { ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$1" 2>&1; }

for entry in "${rows[@]}"; do
  IFS='|' read -r name folder told program <<<"$entry"
  mkdir -p "$folder"
  exe=$bin/qelenc.exe
  if [ "$program" = yes ]; then
    mkdir -p "$folder/program"
    cp "$bin"/* "$folder/program/"
    exe=$folder/program/qelenc.exe
  fi
  prefix=$name-
  run() { "$wine_run" "$exe" "$@" >"$work/$name.log" 2>&1 || fail "$name: qelenc.exe $*: $(cat "$work/$name.log")"; }

  run --size 176x144 --frames 12 --rate 64 --fps 15 --log "$told\\${prefix}run.csv" --plot "$told\\${prefix}plot.png" \
    --quiet -y -o "$told\\${prefix}out.avi"
  grep -q PLPLOT "$work/$name.log" && fail "$name: PLplot complained: $(cat "$work/$name.log")"
  [ "$(frames_of "$folder/${prefix}out.avi")" = 12 ] || fail "$name: -o: out.avi reads '$(frames_of "$folder/${prefix}out.avi")'"
  [ "$(head -c 6 "$folder/${prefix}run.csv" 2>/dev/null)" = frame, ] || fail "$name: no --log in the folder"
  [ "$(picture_of "$folder/${prefix}plot.png")" = png,1600,400 ] ||
    fail "$name: --plot: plot.png reads '$(picture_of "$folder/${prefix}plot.png")'"

  run -i "$told\\${prefix}out.avi" --quiet -y -o "$told\\${prefix}again.mkv"
  [ "$(frames_of "$folder/${prefix}again.mkv")" = 12 ] ||
    fail "$name: -i: again.mkv reads '$(frames_of "$folder/${prefix}again.mkv")'"

  # Each level holds the pictures its rate left it, as split counts them.
  run --size 176x144 --frames 12 --codec tmsl --rate 32,64,128 --fps 15 --quiet -y -o "$told\\${prefix}levels.avi"
  run split -y "$told\\${prefix}levels.avi"
  for level in 0 1 2; do
    file=$folder/${prefix}levels.L$level.avi
    counted=$(tr -d '\r' <"$work/$name.log" | sed -n "s/^qelenc: .*levels\.L$level\.avi: [0-9]* frames, \([0-9]*\) with a picture.*/\1/p")
    [ -n "$counted" ] && [ "$(frames_of "$file")" = "$counted" ] ||
      fail "$name: split: levels.L$level.avi reads '$(frames_of "$file")', split counted '$counted'"
  done

  run plot "$told\\${prefix}run.csv" -y -o "$told\\${prefix}replot.png"
  [ "$(picture_of "$folder/${prefix}replot.png")" = png,1600,400 ] ||
    fail "$name: plot: replot.png reads '$(picture_of "$folder/${prefix}replot.png")'"
  [ "$(ls "$folder" | grep -c "^$prefix")" -eq 9 ] || fail "$name: the folder holds: $(ls "$folder")"
done

finish "paths: Latin-1, Greek, Japanese, past 260 characters and \\\\?\\ for -o, -i, split, --plot and plot"
