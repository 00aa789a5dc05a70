#!/usr/bin/env bash
# qelenc.exe's rate plots under Wine: `--plot` for a single-level and a
# three-level run and `qelenc.exe plot LOG.csv` from the run's log, each
# decoded by the native ffmpeg: a PNG of the page's size (1600 wide, a 70
# pixel header and 330 a level) whose plot area is drawn for every level
# (inked pixels in each level's band, left and right, in several colours);
# and without PLplot's files beside it qelenc.exe refuses the plot with a
# message instead of ending inside PLplot.
# Usage: plot_test.sh QELENC.EXE WORK_DIR   (WINEPREFIX from the environment)
set -u
exe=$1
work=$2
. "$(dirname "$0")/wine_test.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# check_png NAME FILE LEVELS: the picture's size, and ink in each level's
# band (below the page's header) on both halves.
check_png() {
  local name=$1 file=$2 levels=$3 size expected
  expected=1600x$((70 + 330 * levels))
  size=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$file" 2>&1)
  if [ "$size" != "png,${expected/x/,}" ]; then
    fail "$name: $file is '$size', not a $expected PNG"
    return
  fi
  local errors
  errors=$(ffmpeg -v error -i "$file" -f rawvideo -pix_fmt rgb24 -y "$file.rgb" 2>&1)
  [ $? -eq 0 ] && [ -z "$errors" ] || { fail "$name: ffmpeg does not decode $file cleanly: $errors"; return; }
  od -An -v -tu1 -w3 "$file.rgb" | awk -v w=1600 -v h=$((70 + 330 * levels)) -v levels="$levels" -v name="$name" '
    {
      p = NR - 1; x = p % w; y = int(p / w)
      if (y < 70) next
      band = int((y - 70) / 330); half = (x >= w / 2)
      cell = band * 2 + half
      if ($1 < 200 || $2 < 200 || $3 < 200) {
        inked[cell]++
        colour = int($1 / 32) * 64 + int($2 / 32) * 8 + int($3 / 32)
        if (!((cell, colour) in seen)) { seen[cell, colour] = 1; colours[cell]++ }
      }
    }
    END {
      area = 330 * w / 2; bad = 0
      for (cell = 0; cell < 2 * levels; cell++) {
        where = "level " int(cell / 2) (cell % 2 ? " right" : " left")
        if (inked[cell] <= area / 100 || inked[cell] >= area / 2 || colours[cell] < 4) {
          printf "FAIL: %s: %s: %d inked pixels of %d in %d colours\n", name, where, inked[cell], area, colours[cell]
          bad++
        }
      }
      exit bad != 0
    }' || failures=$((failures + 1))
  rm -f "$file.rgb"
}

for case_ in "1 --rate 64 --fps 15" "3 --codec tmsl --rate 32,64,128 --fps 15"; do
  read -r levels arguments <<<"$case_"
  name=levels$levels
  # shellcheck disable=SC2086
  if ! "$wine_run" "$exe" $arguments --frames 60 --log "$name.csv" --plot "$name.png" --quiet -y -o "$name.avi" \
    >"$name.log" 2>&1; then
    fail "$name: qelenc.exe failed: $(cat "$name.log")"
    continue
  fi
  # PLplot warns on stderr when it misses a file of its own.
  grep -q PLPLOT "$name.log" && fail "$name: PLplot complained: $(cat "$name.log")"
  check_png "$name" "$name.png" "$levels"
  if ! "$wine_run" "$exe" plot "$name.csv" -o "$name.again.png" -y >"$name.again.log" 2>&1; then
    fail "$name: qelenc.exe plot failed: $(cat "$name.again.log")"
    continue
  fi
  check_png "$name plot" "$name.again.png" "$levels"
done

# The program and its DLLs, without PLplot's fonts and colour maps.
mkdir -p bare
cp "$(dirname "$exe")"/*.DLL "$(dirname "$exe")"/*.dll "$exe" bare/
"$wine_run" bare/qelenc.exe plot levels1.csv -o bare.png -y >bare.log 2>&1
status=$?
[ $status -eq 1 ] || fail "without PLplot's files qelenc.exe plot exits $status, not 1: $(cat bare.log)"
grep -q "the plot needs PLplot's file .*plstnd5.fnt" bare.log || fail "without PLplot's files: $(cat bare.log)"

finish "plots: one and three levels, from the run and from its log, decoded by ffmpeg"
