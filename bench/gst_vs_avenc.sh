#!/usr/bin/env bash
# qelenc32enc against avenc_h263 (libavcodec's H.263 encoder as a GStreamer
# element) at the same bit rates on one CIF clip: the achieved rate against
# the target, luma PSNR at equal bytes (ours interpolated at avenc's size
# from runs around avenc's achieved rate), and the whole pipeline's time,
# paired runs with farm-bench. avenc_h263's quantizer property has no effect
# in GStreamer 1.22, so the comparison is at bit rates.
# Usage: [FRAMES=N] bench/gst_vs_avenc.sh [BUILD_DIR] (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0 GST_REGISTRY=$work/registry.bin
frames=${FRAMES:-150}  # FRAMES=900 for a run where the encoding outweighs the start-up
fps=15
seconds=$((frames / fps))
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=352x288:rate=$fps" -frames:v $frames -pix_fmt yuv420p \
    -c:v rawvideo clip.avi
ffmpeg -nostdin -v error -i clip.avi -f rawvideo clip.yuv
input="filesrc location=$work/clip.avi ! avidemux ! video/x-raw,format=I420"

ours() { echo "qelenc32enc bitrate=$1"; }
theirs() { echo "avenc_h263 bitrate=$(($1 * 1000))"; }

encode() { # ELEMENT OUTPUT
    # shellcheck disable=SC2086
    gst-launch-1.0 -q $input ! $1 ! avimux ! filesink location="$2" 2>/dev/null
}
payload() { # the coded bytes: the sum of the video packets
    ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" | awk '{s += $1} END {print s}'
}
psnr() {
    ffmpeg -nostdin -i "$1" -f rawvideo -pix_fmt yuv420p -s 352x288 -framerate $fps -i clip.yuv \
        -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p'
}

printf '%-6s | %-22s | %-22s | %s\n' kbit/s "qelenc32enc rate (err)" "avenc_h263 rate (err)" \
    "luma PSNR at avenc's bytes: ours - avenc"
for rate in 64 128 256; do
    encode "$(theirs $rate)" theirs.avi
    b_bytes=$(payload theirs.avi)
    b_psnr=$(psnr theirs.avi)
    encode "$(ours $rate)" ours.avi
    a_bytes=$(payload ours.avi)
    # Ours around avenc's achieved rate, for the PSNR at avenc's bytes.
    points=""
    for scale in 0.8 0.9 1 1.1 1.25; do
        r=$(awk -v b="$b_bytes" -v s=$scale -v t=$seconds 'BEGIN { printf "%d", b * 8 / t / 1000 * s + 0.5 }')
        encode "$(ours "$r")" ours.avi
        points="$points $(payload ours.avi):$(psnr ours.avi)"
    done
    at=$(echo "$points" | tr ' ' '\n' | grep . | sort -t: -k1,1n | awk -F: -v x="$b_bytes" '
        { bx[NR] = $1; py[NR] = $2 }
        END {
            for (i = 1; i < NR; ++i) if (x >= bx[i] && x <= bx[i + 1]) {
                printf "%.2f", py[i] + (py[i + 1] - py[i]) * (log(x) - log(bx[i])) / (log(bx[i + 1]) - log(bx[i])); exit
            }
            print "out of range"
        }')
    a_rate=$(awk -v b="$a_bytes" -v s=$seconds 'BEGIN { printf "%.1f", b * 8 / s / 1000 }')
    b_rate=$(awk -v b="$b_bytes" -v s=$seconds 'BEGIN { printf "%.1f", b * 8 / s / 1000 }')
    printf '%-6s | %-22s | %-22s | %s - %s = %s dB\n' $rate \
        "$a_rate ($(awk -v a="$a_rate" -v t=$rate 'BEGIN { printf "%+.1f%%", (a - t) * 100 / t }'))" \
        "$b_rate ($(awk -v a="$b_rate" -v t=$rate 'BEGIN { printf "%+.1f%%", (a - t) * 100 / t }'))" \
        "$at" "$b_psnr" "$(awk -v a="$at" -v b="$b_psnr" 'BEGIN { printf "%+.2f", a - b }')"
done

echo
echo "whole pipeline, qelenc32enc (A) against avenc_h263 (B), 128 kbit/s, to fakesink:"
farm-bench -n 20 --timeout 600 --vs "sh -c 'exec gst-launch-1.0 -q $input ! $(theirs 128) ! fakesink'" \
    -- sh -c "exec gst-launch-1.0 -q $input ! $(ours 128) ! fakesink"
