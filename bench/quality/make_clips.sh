#!/usr/bin/env bash
# Makes the clips the preset measurements run on, as raw 4:2:0 Y4M at 352x288
# in OUT (default build/quality/clips), one of each kind a user codes: a
# panned photograph, the same pan under a camera's grain, libavfilter's
# mandelbrot zoom, its testsrc2 pattern with the hue turning, and scrolling
# text (screen content). QUALITY_FRAMES frames each (default 90).
# Installs the photographs when they are missing.
# Usage: make_clips.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/quality/clips}
frames=${QUALITY_FRAMES:-90}
photos=/usr/share/backgrounds/mate/nature
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
if [ ! -f "$photos/Garden.jpg" ]; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends mate-backgrounds
fi
mkdir -p "$out"
# cif OUTPUT INPUT-AND-FILTER-ARGUMENTS...
cif() {
  local output=$1
  shift
  ffmpeg -v error -y "$@" -frames:v "$frames" -r 30 -pix_fmt yuv420p -strict -1 -f yuv4mpegpipe "$output"
}

# Panned: a slow diagonal drift over a garden.
cif "$out/pan.y4m" -loop 1 -i "$photos/Garden.jpg" -vf "scale=1280:-2,crop=352:288:x='400+1.5*n':y='240+0.5*n'"
# Camera noise: a drift over a meadow with grain that changes every frame,
# as a small sensor in dim light gives it.
cif "$out/noise.y4m" -loop 1 -i "$photos/GreenMeadow.jpg" \
  -vf "scale=1280:-2,crop=352:288:x='200+n':y='100+n/2',noise=c0s=10:c1s=5:c2s=5:allf=t"
# Synthetic: the mandelbrot zoom, fine detail everywhere.
cif "$out/mandelbrot.y4m" -f lavfi -i "mandelbrot=size=352x288:rate=30"
# Synthetic: the moving test pattern, its hue turning a full circle in 3 s.
cif "$out/testsrc2.y4m" -f lavfi -i "testsrc2=size=352x288:rate=30,hue=H=2*PI*t/3"
# Screen content: this tree's sources scrolling up two pixels a frame, black
# on white in a monospaced font.
cat "$root"/modules/common/*.cpp | expand > "$out/text.txt"
cif "$out/text.y4m" -f lavfi -i "color=white:size=352x288:rate=30" \
  -vf "drawtext=fontfile=$font:textfile=$out/text.txt:fontsize=11:fontcolor=black:expansion=none:x=4:y=4-2*n"
rm -f "$out/text.txt"
ls -l "$out"
