#!/usr/bin/env bash
# qelenc.exe under Wine, through the real loader (QELENC32.DLL by name, the
# codec modules beside it), against the native host on the same inputs: the
# built-in pattern and clips made by ffmpeg's lavfi, at 176x144 and 352x288,
# from bgr24 and yv12, at a fixed quantiser and under --rate, and a
# three-level TMSL run split by qelenc.exe; pipes, containers, --stats and
# the help of qelenc.exe alone. The native ffmpeg must decode every
# file without a word; both pipelines must give the same frames and key flags,
# and file sizes and luma PSNR (against the source frames) within 1 % and
# 0.1 dB.
# Usage: host_test.sh QELENC.EXE NATIVE_BIN_DIR WORK_DIR   (WINEPREFIX from the environment)
set -u
exe=$1
native_bin=$2
work=$3
. "$(dirname "$0")/wine_test.sh"
native=$native_bin/qelenc
pattern_frames=$native_bin/pattern_frames

for tool in "$native" "$pattern_frames"; do
  if [ ! -x "$tool" ]; then
    echo "missing $tool: build the native configuration first (scripts/build.sh native)"
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work/native" "$work/win32" "$work/sources"
sources=$work/sources

# The sources: the pattern as raw frames (what the host encodes when it has
# no input) and two lavfi clips with motion and fine detail.
for size in 176x144 352x288; do
  "$pattern_frames" "$size" 30 "$sources/pattern$size.bgr" || exit 1
  ffmpeg -v error -f lavfi -i "testsrc2=s=$size:r=15,noise=alls=6:allf=t" -frames:v 30 -pix_fmt yuv420p \
    "$sources/clip$size.y4m" || exit 1
  cp "$sources/clip$size.y4m" "$work/native/"
  cp "$sources/clip$size.y4m" "$work/win32/"
done

# The key flags of the AVI index (idx1), one letter a chunk of stream 0.
index_flags() {
  local file=$1 at length
  at=$(grep -obUa idx1 "$file" | tail -n 1 | cut -d: -f1)
  [ -n "$at" ] || return 1
  length=$(od -An -tu4 -j $((at + 4)) -N 4 "$file" | tr -d ' ')
  # "00dc" read as a little-endian word; flag 0x10 marks a key frame.
  od -An -v -tu4 -w16 -j $((at + 8)) -N "$length" "$file" |
    awk '$1 == 1667510320 { printf "%s", (int($2 / 16) % 2) ? "K" : "_" } END { print "" }'
}

# Luma PSNR of the decoded file against its source.
luma_psnr() {
  local file=$1 source=$2 size=$3 reference
  if [ "${source%.bgr}" != "$source" ]; then
    reference=(-f rawvideo -pix_fmt bgr24 -s "$size" -r 15 -i "$source")
  else
    reference=(-i "$source")
  fi
  ffmpeg -nostats -i "$file" "${reference[@]}" -lavfi '[0:v][1:v]psnr' -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p'
}

within() {  # within A B LIMIT: |A - B| < LIMIT, and for LIMIT ending in % relative to B
  awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN {
    d = a - b; if (d < 0) d = -d
    if (l ~ /%$/) { sub(/%/, "", l); exit !(b > 0 && d * 100 < l * b) }
    exit !(d < l) }'
}

# compare NAME FILE SOURCE SIZE FRAMES: one output of both pipelines. An
# empty SOURCE marks a multi-level file, which no decoder reads whole (its
# levels are checked once split).
compare() {
  local name=$1 file=$2 source=$3 size=$4 frames=$5 side flags_native flags_win32 size_native size_win32
  for side in native win32; do
    local errors
    [ -n "$source" ] || continue
    errors=$(ffmpeg -v error -i "$work/$side/$file" -f null - 2>&1)
    if [ $? -ne 0 ] || [ -n "$errors" ]; then
      fail "$name: ffmpeg does not decode the $side $file cleanly: $errors"
    fi
  done
  flags_native=$(index_flags "$work/native/$file")
  flags_win32=$(index_flags "$work/win32/$file")
  if [ "${#flags_win32}" -ne "$frames" ]; then
    fail "$name: $file has ${#flags_win32} frames in its index, not $frames"
  fi
  if [ "$flags_native" != "$flags_win32" ]; then
    fail "$name: key flags differ: native $flags_native, win32 $flags_win32"
  fi
  local decoded
  [ -z "$source" ] || decoded=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 \
    "$work/win32/$file")
  if [ -n "$source" ] && [ "$decoded" != "$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$work/native/$file")" ]; then
    fail "$name: $file decodes to a different number of pictures ($decoded on win32)"
  fi
  size_native=$(stat -c %s "$work/native/$file")
  size_win32=$(stat -c %s "$work/win32/$file")
  within "$size_win32" "$size_native" 1% || fail "$name: $file is $size_win32 bytes on win32, $size_native native"
  if [ -n "$source" ]; then
    local psnr_native psnr_win32
    psnr_native=$(luma_psnr "$work/native/$file" "$source" "$size")
    psnr_win32=$(luma_psnr "$work/win32/$file" "$source" "$size")
    if [ -z "$psnr_native" ] || [ -z "$psnr_win32" ]; then
      fail "$name: no PSNR for $file"
    elif ! within "$psnr_win32" "$psnr_native" 0.1; then
      fail "$name: luma PSNR $psnr_win32 dB on win32, $psnr_native dB native"
    fi
  fi
  echo "$name: $file: $frames frames ($flags_win32), win32 $size_win32 bytes, native $size_native bytes," \
    "luma PSNR win32 ${psnr_win32:-n/a} dB, native ${psnr_native:-n/a} dB"
}

# run SIDE ARGUMENTS...: the host of one side in its folder; stdout and
# stderr in SIDE/run.log, the exit code returned.
run() {
  local side=$1
  shift
  if [ "$side" = native ]; then
    (cd "$work/native" && "$native" "$@" >run.log 2>&1)
  else
    (cd "$work/win32" && "$wine_run" "$exe" "$@" >run.log 2>&1)
  fi
}

# The counts of a run's summary line ("30 frames, 1 key", "3 frames, 2 with
# a picture"): the rates and the speed may differ in the last digit, as the
# sizes may.
counts() {
  tr -d '\r' <"$work/$1/run.log" | sed -n 's/^qelenc: \([^:]*\): \([0-9]* frames, [0-9]* [a-z ]*\).*/\1 \2/p'
}

# NAME SIZE FRAMES SOURCE ARGUMENTS...
case_() {
  local name=$1 size=$2 frames=$3 source=$4
  shift 4
  local out=$name.avi side
  for side in native win32; do
    if ! run "$side" "$@" --quiet -o "$out"; then
      fail "$name: the $side host failed: $(cat "$work/$side/run.log")"
      return
    fi
  done
  if [ -z "$(counts win32)" ] || [ "$(counts native)" != "$(counts win32)" ]; then
    fail "$name: the hosts' counts differ: native $(counts native), win32 $(counts win32)"
  fi
  compare "$name" "$out" "$source" "$size" "$frames"
}

case_ pattern176_bgr24_q8 176x144 30 "$sources/pattern176x144.bgr" --size 176x144 --frames 30 --source bgr24 -q 8 --keyint 10
case_ pattern352_yv12_q8 352x288 30 "$sources/pattern352x288.bgr" --size 352x288 --frames 30 --source yv12 -q 8 --keyint 10
case_ pattern352_bgr24_rate 352x288 30 "$sources/pattern352x288.bgr" --size 352x288 --frames 30 --rate 128 --fps 15
case_ clip176_yv12_q6 176x144 30 "$sources/clip176x144.y4m" -i clip176x144.y4m --size 176x144 --source yv12 -q 6 --keyint 12
case_ clip352_bgr24_q10 352x288 30 "$sources/clip352x288.y4m" -i clip352x288.y4m --size 352x288 --source bgr24 -q 10
case_ clip176_bgr24_rate 176x144 30 "$sources/clip176x144.y4m" -i clip176x144.y4m --size 176x144 --rate 64 --fps 15
case_ clip352_yv12_rate_stats 352x288 30 "$sources/clip352x288.y4m" -i clip352x288.y4m --size 352x288 --source yv12 \
  --rate 256 --fps 15 --stats

# --stats on Windows reads the report from c:\stat.enc, which Wine keeps in
# the prefix's drive_c.
if ! grep -q 'Frames: 30' "$work/win32/run.log"; then
  fail "stats: the win32 host printed no report: $(cat "$work/win32/run.log")"
fi
if [ -n "${WINEPREFIX:-}" ] && ! tr -d '\r' <"$WINEPREFIX/drive_c/stat.enc" | grep -q '^Bitrate Statistics:$'; then
  fail "stats: no report in c:\\stat.enc"
fi

# Three levels coded by ENCTM_32.DLL, split by each host into one H.263 AVI
# a level; every level decodes on its own and matches its native twin.
case_ tmsl_levels 176x144 30 "" -i clip176x144.y4m --size 176x144 --codec tmsl --rate 32,64,128 --fps 15
for side in native win32; do
  run "$side" split tmsl_levels.avi || fail "tmsl: the $side host did not split: $(cat "$work/$side/run.log")"
done
if [ "$(counts win32 | wc -l)" -ne 3 ] || [ "$(counts native)" != "$(counts win32)" ]; then
  fail "tmsl: the split counts differ: native $(counts native), win32 $(counts win32)"
fi
for level in 0 1 2; do
  compare "tmsl_level$level" "tmsl_levels.L$level.avi" "$sources/clip176x144.y4m" 176x144 30
done
if [ -e "$work/win32/tmsl_levels.L3.avi" ]; then
  fail "tmsl: a fourth level was split out"
fi

# Outputs checked before any work, with Windows' own separators too: a
# folder that does not exist, and an output that is the input.
if run win32 --frames 3 --preview 'nowhere\p.png' -y -o checked.avi ||
  ! tr -d '\r' <"$work/win32/run.log" | grep -q "there is no folder 'nowhere'"; then
  fail "outputs: a preview into a missing folder was not refused: $(cat "$work/win32/run.log")"
fi
if run win32 -i 'tmsl_levels.L0.avi' --frames 3 -y -o '.\tmsl_levels.L0.avi' ||
  ! tr -d '\r' <"$work/win32/run.log" | grep -q 'it is the input'; then
  fail "outputs: an output that is the input was not refused: $(cat "$work/win32/run.log")"
fi
if [ -e "$work/win32/checked.avi" ]; then
  fail "outputs: a refused run wrote its output"
fi

# Pipes: the AVI on stdout read by ffmpeg from the pipe, the summary on
# stderr alone; a Y4M clip on stdin.
piped=$(cd "$work/win32" && "$wine_run" "$exe" --frames 10 -o - 2>pipe.log | ffmpeg -v error -i - -f framemd5 - |
  grep -c '^0,')
if [ "$piped" != 10 ] || ! tr -d '\r' <"$work/win32/pipe.log" | grep -q '^qelenc: -: 10 frames'; then
  fail "pipes: ffmpeg read $piped frames from the pipe: $(cat "$work/win32/pipe.log")"
fi
if ! (cd "$work/win32" && "$wine_run" "$exe" -i - -y -o fromstdin.avi <clip176x144.y4m >run.log 2>&1) ||
  [ "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/win32/fromstdin.avi")" != 30 ]; then
  fail "pipes: the clip from stdin was not coded whole: $(cat "$work/win32/run.log")"
fi

# The container follows the output's name; a multi-level stream only in AVI.
for name in out.mkv out.mp4 out.mov; do
  if ! run win32 --frames 10 -y -o "$name" ||
    [ "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/win32/$name")" != 10 ]; then
    fail "containers: $name does not hold the 10 frames: $(cat "$work/win32/run.log")"
  fi
done
if run win32 --codec tmsl -q 8 --frames 3 -y -o levels.mkv ||
  ! tr -d '\r' <"$work/win32/run.log" | grep -q 'a tmsl stream can only be written to AVI'; then
  fail "containers: a tmsl stream in Matroska was not refused: $(cat "$work/win32/run.log")"
fi

# The input's sound through this build's libav*: AAC copied into MP4,
# coded as PCM for AVI (it has no MP3 encoder), cut
# with the pictures: the beep at 1.0 s of the input is at 0.6 s after -ss 0.4.
ffmpeg -v error -y -f lavfi -i testsrc=s=176x144:r=15:d=2 \
  -f lavfi -i "aevalsrc='if(between(t,1,1.05),0.8*sin(2*PI*1000*t),0)':s=44100:d=2" \
  -c:v mpeg4 -c:a aac "$work/win32/beep.mp4" || fail "sound: ffmpeg made no clip"
onset() {  # the first loud sample of FILE's sound, in seconds
  ffmpeg -v error -i "$1" -map 0:a -ac 1 -ar 48000 -f s16le - |
    od -An -v -td2 -w2 | awk '{ if ($1 > 8000 || $1 < -8000) { printf "%.3f", (NR - 1) / 48000; exit } }'
}
for case in "sound.mp4 aac aac copied" "sound.avi pcm_s16le pcm_s16le coded from aac"; do
  read -r out codec told <<<"$case"
  if ! run win32 -i beep.mp4 -ss 0.4 -y -o "$out" </dev/null ||
    ! tr -d '\r' <"$work/win32/run.log" | grep -q "audio: $told"; then
    fail "sound: $out: $(cat "$work/win32/run.log")"
    continue
  fi
  got=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$work/win32/$out")
  at=$(onset "$work/win32/$out")
  if [ "$got" != "$codec" ] || ! within "${at:-9}" 0.6 0.03; then
    fail "sound: $out: $got (not $codec), the beep at ${at:-none} s (not 0.6)"
  fi
  echo "sound: $out: $got, the beep at $at s"
done

# --stats never replaces c:\stat.enc under -n, nor shows a report it did not
# write; the help speaks of Ctrl-C, which Windows has.
printf 'STALE\r\n' >"$WINEPREFIX/drive_c/stat.enc"
if run win32 --frames 3 --stats -n -o kept.avi || ! tr -d '\r' <"$work/win32/run.log" | grep -q 'already exists' ||
  grep -q STALE "$work/win32/run.log" || [ "$(tr -d '\r' <"$WINEPREFIX/drive_c/stat.enc")" != STALE ]; then
  fail "stats: an existing c:\\stat.enc was not kept under -n: $(cat "$work/win32/run.log")"
fi
run win32 --help
if ! grep -q 'Ctrl-C ends the run' "$work/win32/run.log" || grep -q SIGINT "$work/win32/run.log"; then
  fail "help: the Windows help does not speak of Ctrl-C alone"
fi

finish "all cases agree"
