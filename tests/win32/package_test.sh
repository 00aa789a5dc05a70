#!/usr/bin/env bash
# The Windows package: scripts/package-win32.sh writes a zip that unpacks into
# one folder holding the library, both modules, qelenc.exe with the files of
# its plots, the headers and the README, and qelenc.exe runs from that folder
# under Wine (started from another one, so that only the folder's own search
# finds the DLLs and PLplot's files) and encodes with each module and draws
# the plot of a three-level run (a 1600x1060 PNG that ffmpeg decodes).
# Usage: package_test.sh BUILD_DIR WORK_DIR   (WINEPREFIX from the environment)
set -u
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
wine_run=$root/cmake/wine-run.sh
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/unpacked" "$work/elsewhere"
"$root/scripts/package-win32.sh" "$work/qelenc32.zip" "$build" || exit 1
(cd "$work/unpacked" && unzip -q ../qelenc32.zip) || exit 1
folders=("$work"/unpacked/*)
if [ ${#folders[@]} -ne 1 ] || [ ! -d "${folders[0]}" ]; then
  echo "FAIL: the zip does not unpack into one folder"
  exit 1
fi
folder=${folders[0]}
# Every public header of the tree, and nothing else beside the programs.
headers=$(cd "$root" && find include/qelenc -name '*.h')
expected=$(printf '%s\n' EN263_32.DLL ENCTM_32.DLL QELENC32.DLL README.txt cmap0_default.pal cmap1_default.pal \
  plstnd5.fnt plxtnd5.fnt qelenc.exe $headers | LC_ALL=C sort | tr '\n' ' ')
found=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$found" = "$expected" ] || fail "the package holds: $found"
for header in "$root"/include/qelenc/*.h; do
  cmp -s "$header" "$folder/include/qelenc/$(basename "$header")" || fail "$(basename "$header") differs from the tree's"
done

cd "$work/elsewhere" || exit 1
"$wine_run" "$folder/qelenc.exe" --help >help.log 2>&1 || fail "qelenc.exe --help failed: $(cat help.log)"
grep -q -- '--codec NAME' help.log || fail "qelenc.exe --help printed: $(cat help.log)"
for codec in h263 tmsl; do
  rates=64
  [ "$codec" = tmsl ] && rates=32,64,128
  if ! "$wine_run" "$folder/qelenc.exe" --size 176x144 --frames 10 --codec "$codec" --rate $rates --fps 15 --quiet \
    --plot "$codec.png" -o "$codec.avi" >"$codec.log" 2>&1; then
    fail "qelenc.exe --codec $codec failed: $(cat "$codec.log")"
    continue
  fi
  grep -q "^qelenc: $codec.avi: 10 frames, " "$codec.log" || fail "qelenc.exe --codec $codec printed: $(cat "$codec.log")"
done
grep -q PLPLOT h263.log tmsl.log && fail "PLplot complained: $(cat h263.log tmsl.log)"
# One level and three: 70 pixels of header and 330 a level.
for plot in h263.png:400 tmsl.png:1060; do
  size=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "${plot%:*}" 2>&1)
  [ "$size" = "png,1600,${plot#*:}" ] || fail "the package's ${plot%:*} is '$size', not a 1600x${plot#*:} PNG"
  errors=$(ffmpeg -v error -i "${plot%:*}" -f null - 2>&1)
  [ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the package's ${plot%:*} cleanly: $errors"
done
errors=$(ffmpeg -v error -i h263.avi -f null - 2>&1)
[ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the package's h263.avi cleanly: $errors"
frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 h263.avi)
[ "$frames" = 10 ] || fail "h263.avi decodes to $frames pictures, not 10"
"$wine_run" "$folder/qelenc.exe" split tmsl.avi >split.log 2>&1 || fail "qelenc.exe split failed: $(cat split.log)"
errors=$(ffmpeg -v error -i tmsl.L0.avi -f null - 2>&1)
[ $? -eq 0 ] && [ -z "$errors" ] || fail "ffmpeg does not decode the package's tmsl.L0.avi cleanly: $errors"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package: one folder, $found; qelenc.exe encodes from it"
