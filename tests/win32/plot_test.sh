#!/usr/bin/env bash
# qelenc.exe's rate plots under Wine: `--plot` for a single-level and a
# three-level run and `qelenc.exe plot LOG.csv` from the run's log, each
# decoded by the native ffmpeg: a PNG of the page's size (1600 wide, a 70
# pixel header and 330 a level) whose plot area is drawn for every level
# (inked pixels in each level's band, left and right, in several colours);
# a log of 100000 frames drawn a column of frames to a bar, the most and the
# mean of each; and without PLplot's files beside it qelenc.exe refuses the
# plot with a message instead of ending inside PLplot.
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

# A log far longer than the panel is wide: a frame in a hundred is a key
# frame of 40 kbit, the others 2 kbit, so each column of the bits panel
# holds one or two key frames and a mean of 2.3 to 2.6 kbit on an axis to
# 44.8 (1.12 times the largest). Down each column a dark bar as tall as the
# mean (208 rows to the panel) and a light one up to the key frames.
awk 'BEGIN {
  print "frame,status,bytes,key,kbit_per_s,time_s,fps,dropped,retries,bytes_L0,q_L0,key_L0,target_kbit_per_s_L0"
  for (f = 0; f < 100000; f++) {
    key = f % 100 == 0; bytes = key ? 5000 : 250
    printf "%d,%d,%d,%d,10.000,0.000000,15,0,0,%d,8,%d,0\n", f, key ? 16 : 0, bytes, key, bytes, key
  }
}' >long.csv
if ! "$wine_run" "$exe" plot long.csv -o long.png -y >long.log 2>&1; then
  fail "long: qelenc.exe plot failed: $(cat long.log)"
elif grep -q PLPLOT long.log; then
  fail "long: PLplot complained: $(cat long.log)"
elif [ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 long.png 2>&1)" != "1600,400" ]; then
  fail "long: long.png is not a 1600x400 picture"
else
  ffmpeg -v error -i long.png -f rawvideo -pix_fmt rgb24 -y long.rgb
  od -An -v -tu1 -w3 long.rgb | awk -v w=1600 '
    {
      p = NR - 1; x = p % w; y = int(p / w)
      if (y < 70 || x < 200 || x > 900 || x % 50 != 0 || !($3 > $1 + 40 && $3 > $2 + 30)) next
      if ($1 + $2 + $3 < 450) dark[x]++; else light[x]++
    }
    END {
      bad = 0
      for (x = 200; x <= 900; x += 50) {
        if (dark[x] < 208 * 2.3 / 44.8 - 3 || dark[x] > 208 * 2.6 / 44.8 + 3 || light[x] < 208 * 37.4 / 44.8 - 8) {
          printf "FAIL: long: column %d: %d dark and %d light bar pixels\n", x, dark[x], light[x]
          bad++
        }
      }
      exit bad != 0
    }' || failures=$((failures + 1))
fi

# The program and its DLLs, without PLplot's fonts and colour maps.
mkdir -p bare
cp "$(dirname "$exe")"/*.DLL "$(dirname "$exe")"/*.dll "$exe" bare/
"$wine_run" bare/qelenc.exe plot levels1.csv -o bare.png -y >bare.log 2>&1
status=$?
[ $status -eq 1 ] || fail "without PLplot's files qelenc.exe plot exits $status, not 1: $(cat bare.log)"
grep -q "the plot needs PLplot's file .*plstnd5.fnt" bare.log || fail "without PLplot's files: $(cat bare.log)"

finish "plots: one and three levels, from the run and from its log, and a long log, decoded by ffmpeg"
