"""The host's source format on a 4:2:0 input: the RGB detour (--source
bgr24, the default before the input's pixels chose it) against YV12 (the
default now), and ffmpeg's own H.263 encoder beside them. Encodes each clip
at the rate-distortion quantisers with both, and prints the Bjontegaard rate
difference (luma PSNR) of YV12 against BGR24 and the median user CPU time
of a whole encode at -q 8 over paired runs (ffmpeg given the encoder options
of the modules' default preset, medium).
Usage: /usr/bin/python3 bench/source_formats.py HOST CLIP.y4m [CLIP.y4m ...]"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "quality"))
import rd  # noqa: E402

RUNS = 9
# The modules' default preset, medium, as ffmpeg's own encoder options.
MEDIUM = "mbd=rd:trellis=1:mpv_flags=+cbp_rd+mv0:last_pred=3:dia_size=4"


def host_point(host, clip, source, quantiser, work):
    output = os.path.join(work, "out.avi")
    seconds, _ = rd.run_timed([host, "-i", clip, "--source", source, "-q", str(quantiser), "--quiet", "-y", "-o",
                               output])
    psnr, ssim = rd.measure(output, clip, False)
    return rd.video_bytes(output), psnr, ssim, seconds


def main():
    host, clips = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as work:
        for clip in clips:
            curves = {s: [host_point(host, clip, s, q, work) for q in rd.QUANTISERS] for s in ("bgr24", "yv12")}
            bd = rd.bd_rate(curves["bgr24"], curves["yv12"])
            cpu = {"bgr24": [], "yv12": [], "ffmpeg": []}
            for _ in range(RUNS):
                for source in ("yv12", "bgr24"):
                    cpu[source].append(host_point(host, clip, source, 8, work)[3])
                cpu["ffmpeg"].append(rd.encode_ffmpeg(clip, 8, MEDIUM, os.path.join(work, "out.h263")))
            ratio = statistics.median(a / b for a, b in zip(cpu["yv12"], cpu["bgr24"]))
            versus = statistics.median(a / b for a, b in zip(cpu["yv12"], cpu["ffmpeg"]))
            old = statistics.median(a / b for a, b in zip(cpu["bgr24"], cpu["ffmpeg"]))
            print("%s: BD-rate yv12 vs bgr24 %+.2f %%; CPU at -q 8 (median of %d pairs): yv12/bgr24 %.3f, "
                  "yv12/ffmpeg %.3f, bgr24/ffmpeg %.3f" % (os.path.basename(clip), bd, RUNS, ratio, versus, old))


if __name__ == "__main__":
    main()
