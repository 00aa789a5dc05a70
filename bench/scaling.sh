#!/usr/bin/env bash
# How qelenc --threads scales: 3000 CIF frames of ffmpeg's testsrc2 from Y4M
# and from an H.264 MP4 at the default preset on 1, 2, 4, 8 and 15 threads,
# each run paired with `ffmpeg -c:v h263` at its defaults on the same input
# and with `qelenc --threads 1`; then --preset fast, and a 1280x720 H.264
# input on one encoder thread. Prints a Markdown table of the medians of the
# paired runs' wall times, their ratios, and the peak memory (the largest
# resident set of the runs, /usr/bin/time's %M).
# Usage: bench/scaling.sh [PAIRS] (default 5); QELENC=path/to/qelenc,
# SCALING_DIR=folder for the clips (default build/scaling).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-5}
qelenc=${QELENC:-$root/build/native/bin/qelenc}
dir=${SCALING_DIR:-$root/build/scaling}
threads_list=${SCALING_THREADS:-"1 2 4 8 15"}
python=/usr/bin/python3
mkdir -p "$dir"
cd "$dir"

[ -f cif.y4m ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=30 -frames:v 3000 \
  -pix_fmt yuv420p cif.y4m
[ -f cif.mp4 ] || ffmpeg -nostdin -v error -y -i cif.y4m -c:v libx264 -preset veryfast -bf 3 cif.mp4
[ -f hd.mp4 ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 3000 \
  -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 3 hd.mp4

# run NAME COMMAND...: one timed run, "seconds kilobytes" appended to NAME.times.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o time.out "$@" > /dev/null 2> run.err || { cat run.err >&2; exit 1; }
  cat time.out >> "$name.times"
}

# pair A B: PAIRS runs of each, A and B in turn, so that both see the same load.
pair() {
  local a=$1 b=$2
  for ((i = 0; i < pairs; ++i)); do
    eval "run $a \${cmd_$a}"
    eval "run $b \${cmd_$b}"
  done
}

# median NAME: the median wall time; peak NAME: the largest resident set in MiB;
# ratio A B: the median of the pairs' ratios A/B.
stats() {
  "$python" - "$@" <<'PY'
import statistics, sys
what, names = sys.argv[1], sys.argv[2:]
rows = [[list(map(float, l.split())) for l in open(n + ".times")] for n in names]
if what == "median":
    print("%.2f" % statistics.median(r[0] for r in rows[0]))
elif what == "peak":
    print("%.0f" % (max(r[1] for r in rows[0]) / 1024))
else:
    print("%.3f" % statistics.median(a[0] / b[0] for a, b in zip(rows[0], rows[1])))
PY
}

rm -f ./*.times
echo "cores: $(nproc) on $(uname -m), load average $(cut -d' ' -f1-3 /proc/loadavg); $pairs pairs per cell"
echo
echo "| input | qelenc | wall s (median) | / --threads 1 | / ffmpeg -c:v h263 | peak MiB |"
echo "|---|---|---|---|---|---|"
for input in cif.y4m cif.mp4; do
  tag=${input/./_}
  declare "cmd_ff_$tag=ffmpeg -nostdin -v error -y -i $input -c:v h263 ff.avi"
  for preset in medium fast; do
    list=$threads_list
    [ "$preset" = fast ] && list=15
    for t in $list; do
      name=q_${tag}_${preset}_$t
      declare "cmd_$name=$qelenc -i $input --preset $preset --threads $t --quiet -y -o q.avi"
      rm -f "$name.times" "ff_$tag.times"
      pair "$name" "ff_$tag"
      vsff=$(stats ratio "$name" "ff_$tag") median=$(stats median "$name") peak=$(stats peak "$name")
      vs1=1
      if [ "$t" != 1 ]; then
        one=q_${tag}_${preset}_1
        declare "cmd_$one=$qelenc -i $input --preset $preset --threads 1 --quiet -y -o q.avi"
        rm -f "$name.times" "$one.times"
        pair "$name" "$one"
        vs1=$(stats ratio "$name" "$one")
      fi
      echo "| $input | --preset $preset --threads $t | $median | $vs1 | $vsff | $peak |"
    done
  done
done
# The HD input scaled to 352x192 on one encoder thread (the decoder's own threads).
declare "cmd_ff_hd=ffmpeg -nostdin -v error -y -i hd.mp4 -s 352x192 -c:v h263p ff.avi"
declare "cmd_q_hd=$qelenc -i hd.mp4 --threads 1 --quiet -y -o q.avi"
pair q_hd ff_hd
echo "| hd.mp4 (1280x720) | --threads 1 | $(stats median q_hd) | 1 | $(stats ratio q_hd ff_hd) | $(stats peak q_hd) |"
echo
echo "ffmpeg's median: $(stats median ff_hd) s for hd.mp4 (-c:v h263p: 352x192 is no H.263 size)"
