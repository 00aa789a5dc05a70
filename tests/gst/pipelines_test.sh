#!/usr/bin/env bash
# Real gst-launch-1.0 pipelines through the plugin of this build: every file
# decodes with ffmpeg and with avdec_h263 without a word on stderr, the
# pictures are near their source, a fixed quantiser gives qelenc's very
# pictures, the levels split into playable files, and two encoders side by
# side give what each gives alone.
# Usage: pipelines_test.sh BUILD_DIR WORK_DIR (GST_PLUGIN_PATH set by CTest)
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A pipeline that must run cleanly; its stderr is kept in NAME.err.
launch() {
    local name=$1
    shift
    if ! timeout 120 gst-launch-1.0 -q "$@" >"$name.out" 2>"$name.err"; then
        fail "$name: gst-launch-1.0 failed: $(cat "$name.err")"
    fi
}

# FILE plays with ffmpeg and with avdec_h263, neither saying anything, and
# ffmpeg decodes WANT pictures.
plays() {
    local file=$1 want=$2
    if ! ffmpeg -nostdin -v error -i "$file" -f framemd5 "$file.md5" 2>"$file.ffmpeg" || [ -s "$file.ffmpeg" ]; then
        fail "$file: ffmpeg: $(cat "$file.ffmpeg")"
    fi
    local got
    got=$(grep -vc '^#' "$file.md5" || true)
    [ "$got" = "$want" ] || fail "$file: ffmpeg decodes $got pictures, not $want"
    if ! timeout 120 gst-launch-1.0 -q filesrc location="$file" ! avidemux ! avdec_h263 ! fakesink >/dev/null 2>"$file.gst" ||
        [ -s "$file.gst" ]; then
        fail "$file: avdec_h263: $(cat "$file.gst")"
    fi
}

# Average luma PSNR of FILE against raw I420 frames of SIZE in RAW.
luma_psnr() {
    ffmpeg -nostdin -i "$1" -f rawvideo -pix_fmt yuv420p -s "$2" -framerate 15 -i "$3" -lavfi '[0:v][1:v]psnr' \
        -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p'
}

at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

cif='video/x-raw,format=I420,width=352,height=288,framerate=15/1'
qcif='video/x-raw,format=I420,width=176,height=144,framerate=15/1'

# 1. File to file at a fixed quantiser, the source kept beside it. The
#    floor is set well under what quantiser 8 gives this pattern (about 40 dB).
launch cif videotestsrc num-buffers=150 ! $cif ! tee name=t \
    t. ! queue ! qelenc32enc quantiser=8 ! avimux ! filesink location=cif.avi \
    t. ! queue ! filesink location=cif.yuv
plays cif.avi 150
psnr=$(luma_psnr cif.avi 352x288 cif.yuv)
at_least "${psnr:-0}" 35 || fail "cif.avi: luma PSNR ${psnr:-none} dB against its source, below 35"

# 2. Frame pairing: every frame in its slot, the held last one too, and the
#    pictures as near the source as without pairing.
launch paired videotestsrc num-buffers=31 pattern=ball ! $qcif ! tee name=t \
    t. ! queue ! qelenc32enc quantiser=8 pairing=true ! avimux ! filesink location=paired.avi \
    t. ! queue ! filesink location=paired.yuv
plays paired.avi 31
psnr=$(luma_psnr paired.avi 176x144 paired.yuv)
at_least "${psnr:-0}" 35 || fail "paired.avi: luma PSNR ${psnr:-none} dB against its source, below 35"

# 3. At a fixed quantiser the element's pictures are qelenc's from the same
#    frames (YV12 to the library on both sides).
launch y4m videotestsrc num-buffers=30 pattern=ball ! $qcif ! y4menc ! filesink location=ball.y4m
"$build/bin/qelenc" -i ball.y4m --source yv12 -q 8 -y -o host.avi >host.log 2>&1 || fail "qelenc: $(cat host.log)"
launch element videotestsrc num-buffers=30 pattern=ball ! $qcif ! qelenc32enc quantiser=8 ! avimux ! \
    filesink location=element.avi
plays host.avi 30
plays element.avi 30
if ! diff <(grep -v '^#' host.avi.md5 | awk -F, '{print $NF}') \
          <(grep -v '^#' element.avi.md5 | awk -F, '{print $NF}') >/dev/null; then
    fail "element.avi's pictures differ from qelenc's"
fi

# 4. Three levels from a file, each to a file of its own: every level has a
#    slot for every frame (an empty one where it was not coded).
launch clip videotestsrc num-buffers=60 pattern=ball ! $qcif ! avimux ! filesink location=clip.avi
launch levels filesrc location=clip.avi ! avidemux ! videoconvert ! video/x-raw,format=BGR ! \
    qelenc32enc codec=tmsl bitrates=32,64,128 ! qelenc32levels name=l \
    l.src_0 ! queue ! video/x-h263 ! avimux ! filesink location=l0.avi \
    l.src_1 ! queue ! video/x-h263 ! avimux ! filesink location=l1.avi \
    l.src_2 ! queue ! video/x-h263 ! avimux ! filesink location=l2.avi
for level in 0 1 2; do
    slots=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 l$level.avi)
    [ "$slots" = 60 ] || fail "l$level.avi: $slots slots, not 60"
done
coded0=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 l0.avi)
plays l0.avi "$coded0"
at_least "$coded0" 1 || fail "l0.avi: no picture"
plays l1.avi 60
plays l2.avi 60
[ "$(stat -c %s l1.avi)" -lt "$(stat -c %s l2.avi)" ] || fail "level 1 (64 kbit/s) is not smaller than level 2 (128)"
# Each level's first picture is its key unit, the others delta units (as
# the buffers leave the splitter: K a key unit, . a delta unit).
flags=$(gst-launch-1.0 -v filesrc location=clip.avi ! avidemux ! videoconvert ! video/x-raw,format=BGR ! \
    qelenc32enc codec=tmsl bitrates=32,64,128 ! qelenc32levels name=l l.src_2 ! identity silent=false ! fakesink \
    2>&1 | grep -o 'identity0:sink) ([0-9]* bytes.*flags: [0-9a-f]*[a-z -]*' |
    awk '{printf "%s", ($0 ~ /delta-unit/) ? "." : "K"}')
[ "$flags" = "K$(printf '.%.0s' $(seq 59))" ] || fail "level 2's key units: $flags"

# The same under frame pairing: every frame of every coded level in its slot.
launch paired_levels filesrc location=clip.avi ! avidemux ! videoconvert ! video/x-raw,format=BGR ! \
    qelenc32enc codec=tmsl bitrates=64,128 pairing=true ! qelenc32levels name=l \
    l.src_0 ! queue ! video/x-h263 ! avimux ! filesink location=p0.avi \
    l.src_1 ! queue ! video/x-h263 ! avimux ! filesink location=p1.avi
coded0=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 p0.avi)
at_least "$coded0" 1 || fail "p0.avi: no picture"
plays p0.avi "$coded0"
plays p1.avi 60

# 5. Two encoders after a tee, each its own settings, at once: each gives
#    what it gives alone.
launch alone1 videotestsrc num-buffers=45 pattern=ball ! $qcif ! qelenc32enc quantiser=6 pairing=true ! \
    filesink location=alone1.h263
launch alone2 videotestsrc num-buffers=45 pattern=ball ! $qcif ! qelenc32enc codec=tmsl bitrates=64,128 ! \
    filesink location=alone2.bin
launch together videotestsrc num-buffers=45 pattern=ball ! $qcif ! tee name=t \
    t. ! queue ! qelenc32enc quantiser=6 pairing=true ! filesink location=together1.h263 \
    t. ! queue ! qelenc32enc codec=tmsl bitrates=64,128 ! filesink location=together2.bin
cmp -s alone1.h263 together1.h263 || fail "the H.263 encoder beside another gives other bytes than alone"
cmp -s alone2.bin together2.bin || fail "the multi-level encoder beside another gives other bytes than alone"

# 6. A size the library cannot take is refused, the limit named. On a loaded
#    machine gst-launch-1.0 itself now and then misses the quit of its loop
#    when two errors (the element's and the source's not-negotiated) reach
#    it while it prerolls, and waits for ever: it gets a minute.
if timeout 20 gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,format=I420,width=360,height=288 ! \
    qelenc32enc ! fakesink >refused.out 2>&1; then
    fail "360x288 was not refused"
fi
grep -q "width 360: the encoder takes a multiple of 16 from 16 to 352" refused.out ||
    fail "the refusal of 360x288 does not name the limit: $(cat refused.out)"

# A run the module refuses to start says the module's reason.
if QELENC_CODEC_OPTIONS=bogus=1 timeout 20 gst-launch-1.0 -q videotestsrc num-buffers=1 ! $qcif ! qelenc32enc ! \
    fakesink >bogus.out 2>&1; then
    fail "QELENC_CODEC_OPTIONS=bogus=1 was not refused"
fi
grep -q 'could not start a run: .*unknown codec option "bogus"' bogus.out ||
    fail "the refused options do not say why: $(cat bogus.out)"

# 7. A live source at its rate, rate control and frame pairing on.
launch live videotestsrc is-live=true num-buffers=15 ! $qcif ! qelenc32enc bitrate=64 pairing=true ! \
    avimux ! filesink location=live.avi
plays live.avi 15

# 9. Every H.263 consumer takes the stream: the payloaders and the parser
#    give avdec_h263 the very pictures it decodes from the element itself
#    (plain H.263 at QCIF for RFC 2190's payloader; H.263+ at 160x128 for
#    RFC 4629's), and each muxer's file plays every frame.
launch direct videotestsrc num-buffers=30 pattern=ball ! $qcif ! qelenc32enc ! avdec_h263 ! \
    video/x-raw,format=I420 ! filesink location=direct.yuv
for chain in "rtph263pay ! rtph263depay" "rtph263ppay ! rtph263pdepay" "h263parse"; do
    name=$(echo "$chain" | cut -d' ' -f1)
    launch "$name" videotestsrc num-buffers=30 pattern=ball ! $qcif ! qelenc32enc ! $chain ! avdec_h263 ! \
        video/x-raw,format=I420 ! filesink location="$name.yuv"
    cmp -s direct.yuv "$name.yuv" || fail "$chain: avdec_h263 decodes other pictures than from the element"
done
[ "$(stat -c %s direct.yuv)" = $((30 * 176 * 144 * 3 / 2)) ] || fail "direct.yuv: not 30 decoded frames"
launch plus videotestsrc num-buffers=30 pattern=ball ! video/x-raw,format=I420,width=160,height=128 ! \
    qelenc32enc ! rtph263ppay ! rtph263pdepay ! avdec_h263 ! video/x-raw,format=I420 ! filesink location=plus.yuv
[ "$(stat -c %s plus.yuv)" = $((30 * 160 * 128 * 3 / 2)) ] || fail "plus.yuv: not 30 frames through rtph263ppay"
for mux in 3gppmux:3gp qtmux:mov matroskamux:mkv avimux:avi; do
    launch "${mux%%:*}" videotestsrc num-buffers=30 pattern=ball ! $qcif ! qelenc32enc ! "${mux%%:*}" ! \
        filesink location="muxed.${mux##*:}"
    if ! ffmpeg -nostdin -v error -i "muxed.${mux##*:}" -f framemd5 "muxed.${mux##*:}.md5" 2>"$mux.err" ||
        [ -s "$mux.err" ] || [ "$(grep -vc '^#' "muxed.${mux##*:}.md5")" != 30 ]; then
        fail "${mux%%:*}: ffmpeg does not decode 30 frames: $(cat "$mux.err")"
    fi
done

# 10. Frames with no picture keep their slots: the multi-level stream at
#     rates its levels skip frames at (frames with every level empty reach
#     the splitter as gaps), and the encoder's own pad into AVI where the
#     stand-in module fails every bright (blinking) frame.
launch gaps videotestsrc num-buffers=60 pattern=smpte horizontal-speed=4 ! $qcif ! \
    qelenc32enc codec=tmsl bitrates=8,16 ! qelenc32levels name=l \
    l.src_0 ! queue ! video/x-h263 ! avimux ! filesink location=gap0.avi \
    l.src_1 ! queue ! video/x-h263 ! avimux ! filesink location=gap1.avi
for level in 0 1; do
    slots=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 gap$level.avi)
    [ "$slots" = 60 ] || fail "gap$level.avi: $slots slots, not 60"
done
coded1=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 gap1.avi)
[ "$coded1" -lt 60 ] || fail "gap1.avi: no frame skipped at 16 kbit/s, the gaps are not tried"
plays gap1.avi "$coded1"
# (Not under ASan: there, with the registry the other launches wrote, the
# stand-in refuses only the first bright frame; with a fresh registry it
# refuses all five. The harness test of the failed frame runs everywhere.)
if [ -z "${QELENC_TEST_SANITIZED:-}" ]; then
    LD_LIBRARY_PATH="$build/tests/refusing" launch blink videotestsrc num-buffers=10 pattern=blink ! $qcif ! \
        qelenc32enc ! avimux ! filesink location=blink.avi
    slots=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 blink.avi)
    [ "$slots" = 10 ] || fail "blink.avi: $slots slots, not 10"
    plays blink.avi 5
fi

# 11. encodebin with an H.263 profile chooses the element where no H.263
#     encoder of a higher rank is (libav's, secondary, set aside here).
GST_PLUGIN_FEATURE_RANK=avenc_h263:NONE,avenc_h263p:NONE timeout 120 gst-launch-1.0 -v videotestsrc num-buffers=15 ! \
    $qcif ! encodebin profile="video/x-matroska:video/x-h263" ! filesink location=encodebin.mkv \
    >encodebin.out 2>&1 || fail "encodebin: $(tail -3 encodebin.out)"
grep -q 'QelencGstEnc' encodebin.out || fail "encodebin did not choose qelenc32enc"
if ! ffmpeg -nostdin -v error -i encodebin.mkv -f framemd5 encodebin.md5 2>encodebin.err ||
    [ "$(grep -vc '^#' encodebin.md5)" != 15 ]; then
    fail "encodebin.mkv: ffmpeg does not decode 15 frames: $(cat encodebin.err)"
fi

# 12. RTP over loopback: udpsrc ! rtph263depay ! avdec_h263 decodes at least
#     99 % of the frames that the element sends at a live source's pace, on
#     a port the system found free.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
timeout -s INT 30 gst-launch-1.0 -q udpsrc address=127.0.0.1 port="$port" \
    caps="application/x-rtp,media=video,clock-rate=90000,encoding-name=H263,payload=34" ! \
    rtph263depay ! avdec_h263 ! video/x-raw,format=I420 ! filesink location=received.yuv >received.out 2>&1 &
receiver=$!
for _ in $(seq 50); do
    ss -Hlun "sport = :$port" | grep -q . && break
    sleep 0.1
done
launch sender videotestsrc is-live=true num-buffers=45 pattern=ball ! $qcif ! qelenc32enc bitrate=128 ! \
    rtph263pay ! udpsink host=127.0.0.1 port="$port"
sleep 1
kill -INT "$receiver" 2>/dev/null || true
wait "$receiver" || true
received=$(( $(stat -c %s received.yuv 2>/dev/null || echo 0) / (176 * 144 * 3 / 2) ))
[ "$received" -ge 45 ] || fail "udpsrc ! rtph263depay ! avdec_h263 decoded $received of 45 frames sent"

# 8. gst-inspect-1.0 shows both elements and the properties' ranges.
gst-inspect-1.0 qelenc32enc >inspect.txt 2>&1 || fail "gst-inspect-1.0 qelenc32enc failed"
for want in 'quantiser' 'Range: 4 - 29 Default: 8' 'bitrates' '(1): tmsl' '(2): changed-only' 'key-interval' \
            '(2): slow' 'width: \[ 16, 352, 16 \]' 'MIT/X11' 'https://qelenc32.example/' 'marginal' \
            'changeable in NULL, READY, PAUSED or PLAYING'; do
    grep -q -- "$want" inspect.txt || fail "gst-inspect-1.0 qelenc32enc does not show '$want'"
done
gst-inspect-1.0 qelenc32levels >levels.txt 2>&1 && grep -q 'src_%u' levels.txt ||
    fail "gst-inspect-1.0 qelenc32levels does not show its src_%u pads"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "pipelines: every check passed"
