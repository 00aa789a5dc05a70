#!/usr/bin/env bash
# qelenc's RTP output to real receivers on 127.0.0.1, on ports the system
# found free: ffmpeg opens the host's SDP and decodes every frame sent, the
# very pictures the host writes to a file; GStreamer opens a multi-level
# stream's SDP and decodes each level from its port pair; targets outside
# what the user typed are refused. Every receiver has a time limit.
# Usage: rtp_test.sh QELENC WORK_DIR
set -euo pipefail
qelenc=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# An even port whose pair looked free a moment ago.
free_port() {
    /usr/bin/python3 -c '
import socket
for _ in range(50):
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    a.bind(("127.0.0.1", 0))
    port = a.getsockname()[1] & ~1
    a.close()
    try:
        for p in range(port, port + 6):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", p))
            s.close()
    except OSError:
        continue
    print(port)
    break'
}

# Waits until something listens on UDP port $1 (at most 5 s).
wait_listening() {
    for _ in $(seq 50); do
        ss -Hlun "sport = :$1" | grep -q . && return 0
        sleep 0.1
    done
    return 1
}

frame_bytes=$((176 * 144 * 3 / 2))

# 1. One H.263 stream: the SDP ffmpeg opens, then the stream at the frame
#    rate (--realtime); ffmpeg decodes the first 30 frames (a decoder holds
#    the last picture back until the stream ends, which RTP never says: two
#    more frames are sent so that ffmpeg stops by itself), every frame sent
#    up to there, the same pictures as the host's own AVI of the same run.
port=$(free_port)
"$qelenc" -y -q 8 --frames 1 -o "rtp://127.0.0.1:$port" --sdp first.sdp >first.log 2>&1 ||
    fail "qelenc to rtp://127.0.0.1:$port: $(cat first.log)"
grep -q "^m=video $port RTP/AVP 96" first.sdp && grep -q "a=rtpmap:96 H263-2000/90000" first.sdp &&
    grep -q "c=IN IP4 127.0.0.1" first.sdp || fail "the SDP does not describe the stream: $(cat first.sdp)"
timeout 30 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -analyzeduration 200000 -i first.sdp \
    -frames:v 30 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p received.yuv >ffmpeg.log 2>&1 &
receiver=$!
wait_listening "$port" || fail "ffmpeg does not listen on $port"
"$qelenc" -y -q 8 --frames 32 --realtime -o "rtp://127.0.0.1:$port" --sdp sent.sdp >sent.log 2>&1 ||
    fail "qelenc --realtime to rtp: $(cat sent.log)"
wait "$receiver" || true
received=$(($(stat -c %s received.yuv 2>/dev/null || echo 0) / frame_bytes))
[ "$received" -ge 30 ] || fail "ffmpeg decoded $received of the first 30 frames sent: $(cat ffmpeg.log)"
"$qelenc" -y -q 8 --frames 32 -o file.avi >file.log 2>&1 || fail "qelenc to file.avi: $(cat file.log)"
ffmpeg -nostdin -v error -i file.avi -frames:v 30 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p file.yuv \
    2>/dev/null
cmp -s file.yuv received.yuv || fail "the pictures received over RTP differ from the host's own file"
grep -q "^m=video $port " sent.sdp || fail "the SDP of the sending run names another port"

# 2. Three levels, one RTP stream each on the port pairs from PORT up, all
#    in one SDP: GStreamer's sdpdemux opens it and decodes every picture of
#    each level (its pads come in no fixed order: the counts are compared
#    as sets).
port=$(free_port)
"$qelenc" -y --codec tmsl --rate 32,64,128 --frames 1 -o "rtp://127.0.0.1:$port" --sdp levels.sdp \
    >levels_first.log 2>&1 || fail "qelenc tmsl to rtp: $(cat levels_first.log)"
for level in 0 1 2; do
    grep -q "^m=video $((port + 2 * level)) RTP/AVP" levels.sdp || fail "levels.sdp has no level $level"
done
branches=()
for level in 0 1 2; do
    branches+=(d. ! queue ! rtph263pdepay ! avdec_h263 ! video/x-raw,format=I420 ! filesink location=level$level.yuv)
done
timeout -s INT 30 gst-launch-1.0 -q filesrc location=levels.sdp ! sdpdemux name=d "${branches[@]}" >gst.log 2>&1 &
receiver=$!
for level in 0 1 2; do
    wait_listening $((port + 2 * level)) || fail "GStreamer does not listen on $((port + 2 * level))"
done
"$qelenc" -y --codec tmsl --rate 32,64,128 --frames 60 --realtime -o "rtp://127.0.0.1:$port" \
    >levels.log 2>&1 || fail "qelenc tmsl --realtime to rtp: $(cat levels.log)"
sleep 1
kill -INT "$receiver" 2>/dev/null || true
wait "$receiver" || true
sent=$(sed -n 's/^  level [0-2]: [0-9.]* kbit\/s, \([0-9]*\) coded.*/\1/p' levels.log | sort -n | tr '\n' ' ')
got=$(for level in 0 1 2; do echo $(($(stat -c %s level$level.yuv 2>/dev/null || echo 0) / frame_bytes)); done |
    sort -n | tr '\n' ' ')
read -r -a sent_each <<<"$sent"
read -r -a got_each <<<"$got"
# A level's last picture may stay in its decoder, which gives it out only at
# the end of a stream, and RTP marks none: 99 % of the pictures before it.
for i in 0 1 2; do
    [ -n "${sent_each[$i]:-}" ] && [ $((${got_each[$i]:-0} * 100)) -ge $(((sent_each[i] - 1) * 99)) ] ||
        fail "the levels' pictures decoded through sdpdemux: $got, of $sent sent"
done

# 3. Only what the user typed: no option that names another destination, no
#    path or user, an even port, the levels' ports within range, --sdp with
#    an RTP output alone. Nothing is sent.
refused() {
    local want=$1
    shift
    if "$qelenc" -y --frames 1 "$@" >refused.log 2>&1; then
        fail "qelenc $*: not refused"
    elif ! grep -q -- "$want" refused.log; then
        fail "qelenc $*: '$(cat refused.log)', not '$want'"
    fi
}
refused "takes no option but ?ttl=N" -o "rtp://127.0.0.1:5004?rtcpport=9"
refused "takes no option but ?ttl=N" -o "rtp://127.0.0.1:5004?localaddr=127.0.0.2"
refused "an even port" -o "rtp://127.0.0.1:5005"
refused "an even port" -o "rtp://me@127.0.0.1:5004"
refused "an even port" -o "rtp://127.0.0.1:5004/other"
refused "past 65535" --codec tmsl --rate 32,64,128 -o "rtp://127.0.0.1:65532"
refused "describes an RTP output" -o out.avi --sdp out.sdp
[ ! -e out.avi ] || fail "a refused run wrote out.avi"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "rtp: every check passed"
