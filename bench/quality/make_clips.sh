#!/usr/bin/env bash
# Makes the clips the preset measurements run on, as raw 4:2:0 Y4M at 352x288
# and 176x144 in OUT (default build/quality/clips): photographs from Debian's
# mate-backgrounds panned, zoomed and cut between, a fast pan, and a
# synthetic pattern. Installs the photographs when they are missing.
# Usage: make_clips.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/quality/clips}
frames=${QUALITY_FRAMES:-200}
photos=/usr/share/backgrounds/mate/nature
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
cif "$out/pan.cif.y4m" -loop 1 -i "$photos/Garden.jpg" -vf "scale=1280:-2,crop=352:288:x='40+1.5*n':y='60+0.5*n'"
# Fast pan across a stormy sky: motion of 7 pixels a frame.
cif "$out/fastpan.cif.y4m" -loop 1 -i "$photos/Storm.jpg" -vf "scale=1920:-2,crop=352:288:x='7*n':y='200-0.7*n'"
# Zoomed in on a ladybird, 0.3 % a frame.
cif "$out/zoom.cif.y4m" -loop 1 -i "$photos/LadyBird.jpg" \
  -vf "scale=1408:-2,zoompan=z='1+0.003*in':d=1:x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':s=352x288:fps=30"
# Scene cuts: four photographs, 50 frames each, each drifting.
segment=$((frames / 4))
inputs=() filters=""
i=0
for photo in Aqua Dune YellowFlower Wood; do
  inputs+=(-loop 1 -t "$(echo "$segment / 30" | bc -l)" -i "$photos/$photo.jpg")
  filters+="[$i:v]scale=960:-2,crop=352:288:x='100+n':y='80+n/3',fps=30,trim=end_frame=$segment,setpts=PTS-STARTPTS[s$i];"
  i=$((i + 1))
done
cif "$out/cuts.cif.y4m" "${inputs[@]}" -filter_complex "${filters}[s0][s1][s2][s3]concat=n=4:v=1[v]" -map "[v]"
# Synthetic: the moving test pattern of libavfilter.
cif "$out/synthetic.cif.y4m" -f lavfi -i "testsrc2=size=352x288:rate=30"

for clip in "$out"/*.cif.y4m; do
  ffmpeg -v error -y -i "$clip" -vf scale=176:144:flags=lanczos -pix_fmt yuv420p -strict -1 \
    -f yuv4mpegpipe "${clip%.cif.y4m}.qcif.y4m"
done
ls -l "$out"
