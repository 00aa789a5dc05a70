"""The presets of the reference H.263 module measured on the clips of
make_clips.sh, through the host (QELENC_CODEC_OPTIONS=preset=NAME):

- BD-rate (luma PSNR, and SSIM) of each preset, and of ffmpeg's own H.263
  encoder at its defaults and at its strongest options, against `fast`, and
  of each preset against ffmpeg's two, over five quantisers;
- frames a second of user CPU time of every encode (encodes run side by
  side, so rough), and with --speed the host on one pinned core, one after
  the other (medians of three runs);
- with --rate, each preset under the host's --rate at the rates of ffmpeg's
  own encodes at quantisers 9 and 19: the rate reached and its PSNR;
- one RD curve drawn with matplotlib.

Usage: presets.py [--speed] [--rate] HOST CLIPS OUT [NAME=OPTIONS ...]; each
NAME=OPTIONS adds a candidate through the host (options as
QELENC_CODEC_OPTIONS holds them), ffmpeg:NAME=OPTIONS one through ffmpeg's
own encoder (options as -key value pairs written key=value:key=value)."""
import glob
import json
import os
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import matplotlib.ticker

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rd  # noqa: E402

FRAMES_PER_SECOND = 30
PLOTTED = "mandelbrot"
# What an ffmpeg user gets by asking for everything its H.263 encoder has
# under the baseline format.
FFMPEG_STRONGEST = ("mbd=rd:trellis=1:cmp=rd:subcmp=rd:mpv_flags=+mv0+cbp_rd:last_pred=3:dia_size=4:precmp=satd:"
                    "mepre=2")
FFMPEG = {"ffmpeg": "", "ffmpeg-strongest": FFMPEG_STRONGEST}
SPEED_QUANTISER = 6
RATE_QUANTISERS = [9, 19]


def clip_name(path):
    return os.path.basename(path)[:-len(".y4m")]


def bd_table(curves, names, reference, title):
    print("\nBD-rate against %s (luma PSNR / SSIM), per cent; negative: fewer bits:\n" % title)
    print("| clip | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    totals = {n: [] for n in names}
    for clip in sorted(curves):
        c = curves[clip]
        cells = []
        for n in names:
            psnr, ssim = rd.bd_rate(c[reference], c[n]), rd.bd_rate(c[reference], c[n], 2)
            totals[n].append((psnr, ssim))
            cells.append("%+.1f / %+.1f" % (psnr, ssim))
        print("| %s | %s |" % (clip, " | ".join(cells)))
    for label, pick in [("mean", statistics.mean), ("worst", max)]:
        print("| %s | %s |" % (label, " | ".join("%+.1f / %+.1f" % (pick(p for p, _ in totals[n]),
                                                                    pick(s for _, s in totals[n]))
                                                  for n in names)))
    return totals


def pinned_speed(host, clip, options, frames):
    """Frames a second of the host on one core (the first of this process's
    set), median of three runs of user plus system CPU time."""
    core = sorted(os.sched_getaffinity(0))[0]
    times = []
    with tempfile.TemporaryDirectory() as work:
        for _ in range(3):
            env = dict(os.environ, QELENC_CODEC_OPTIONS=options)
            seconds, _ = rd.run_timed(["taskset", "-c", str(core), host, "-i", clip, "--size", "352x288",
                                       "--source", "yv12", "--quiet", "-y", "-o", os.path.join(work, "out.avi"),
                                       "-q", str(SPEED_QUANTISER)], env, system=True)
            times.append(seconds)
    return frames / statistics.median(times)


def main():
    args = sys.argv[1:]
    speed = "--speed" in args
    rated = "--rate" in args
    args = [a for a in args if a not in ("--speed", "--rate")]
    host, clips_dir, out = args[:3]
    variants = {"fast": "preset=fast", "medium": "preset=medium", "slow": "preset=slow"}
    ffmpeg = dict(FFMPEG)
    for extra in args[3:]:
        name, options = extra.split("=", 1)
        if name.startswith("ffmpeg:"):
            ffmpeg[name[len("ffmpeg:"):]] = options
        else:
            variants[name] = options
    clips = sorted(glob.glob(os.path.join(clips_dir, "*.y4m")))
    frames = int(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", clips[0]],
                                capture_output=True, text=True, check=True).stdout)
    jobs = int(os.environ.get("QUALITY_JOBS", "8"))

    def encode(job):
        clip, name, q = job
        if name in ffmpeg:
            return job, rd.point("ffmpeg", clip, ffmpeg[name], q)
        return job, rd.point(host, clip, variants[name], ["-q", str(q)])

    names = list(variants) + list(ffmpeg)
    curves = {}
    with ThreadPoolExecutor(jobs) as pool:
        work = [(c, n, q) for c in clips for n in names for q in rd.QUANTISERS]
        for (clip, name, q), p in pool.map(encode, work):
            curves.setdefault(clip_name(clip), {}).setdefault(name, []).append(p)
    os.makedirs(out, exist_ok=True)
    results = {"curves": curves, "frames": frames, "quantisers": rd.QUANTISERS, "variants": variants,
               "ffmpeg": ffmpeg}

    others = [n for n in names if n != "fast"]
    bd_table(curves, others, "fast", "preset fast (libavcodec's defaults)")
    mine = [n for n in variants if n != "fast"]
    for reference in ffmpeg:
        bd_table(curves, mine, reference, "%s -c:v h263 -g 600 %s" % (
            "ffmpeg", " ".join("-%s %s" % tuple(kv.split("=", 1)) for kv in filter(None, ffmpeg[reference].split(":")))))

    print("\nFrames a second of user CPU time, all quantisers of every clip (encodes side by side):\n")
    print("| clip | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for clip in sorted(curves):
        print("| %s | %s |" % (clip, " | ".join("%.0f" % (len(rd.QUANTISERS) * frames /
                                                           sum(p[3] for p in curves[clip][n])) for n in names)))

    if speed:
        print("\nFrames a second on one pinned core, quantiser %d (median of 3, user + system time):\n"
              % SPEED_QUANTISER)
        print("| clip | " + " | ".join(variants) + " |")
        print("|---|" + "---|" * len(variants))
        results["speed"] = {}
        for clip in clips:
            rates = {n: pinned_speed(host, clip, variants[n], frames) for n in variants}
            results["speed"][clip_name(clip)] = rates
            print("| %s | %s |" % (clip_name(clip), " | ".join("%.0f" % rates[n] for n in variants)))

    if rated:
        def at_rate(job):
            clip, name, rate = job
            return job, rd.point(host, clip, variants[name], ["--rate", str(rate)])
        rate_jobs = [(c, n, round(curves[clip_name(c)]["ffmpeg"][rd.QUANTISERS.index(q)][0] * 8.0 *
                                  FRAMES_PER_SECOND / frames / 1000))
                     for c in clips for n in variants for q in RATE_QUANTISERS]
        results["rates"] = {}
        with ThreadPoolExecutor(jobs) as pool:
            for (clip, name, rate), p in pool.map(at_rate, rate_jobs):
                results["rates"].setdefault(clip_name(clip), {}).setdefault(str(rate), {})[name] = p
        print("\nUnder --rate at the rates of ffmpeg's own encodes at quantisers %s: achieved kbit/s (against "
              "the target) and luma PSNR:\n" % " and ".join(map(str, RATE_QUANTISERS)))
        print("| clip | target | " + " | ".join(variants) + " |")
        print("|---|---|" + "---|" * len(variants))
        for clip in sorted(results["rates"]):
            for rate in sorted(results["rates"][clip], key=int):
                cells = []
                for n in variants:
                    size, psnr = results["rates"][clip][rate][n][0], results["rates"][clip][rate][n][1]
                    kbits = size * 8.0 * FRAMES_PER_SECOND / frames / 1000
                    cells.append("%.0f (%+.1f %%) %.2f dB" % (kbits, (kbits / int(rate) - 1) * 100, psnr))
                print("| %s | %s | %s |" % (clip, rate, " | ".join(cells)))

    with open(os.path.join(out, "presets.json"), "w") as f:
        json.dump(results, f, indent=1)

    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 5))
    c = curves[PLOTTED]
    for n in names:
        kbits = [p[0] * 8.0 * FRAMES_PER_SECOND / frames / 1000 for p in c[n]]
        left.plot(kbits, [p[1] for p in c[n]], marker="o", label=n)
        right.plot(kbits, [p[2] for p in c[n]], marker="o", label=n)
    for axes, label in [(left, "luma PSNR, dB"), (right, "luma SSIM")]:
        axes.set_xscale("log")
        axes.xaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        axes.set_xlabel("kbit/s at %d fps (log)" % FRAMES_PER_SECOND)
        axes.set_ylabel(label)
        axes.grid(True, which="both", alpha=0.3)
        axes.legend()
    figure.suptitle("%s: quantisers %s" % (PLOTTED, ", ".join(map(str, rd.QUANTISERS))))
    figure.tight_layout()
    figure.savefig(os.path.join(out, "rd-%s.png" % PLOTTED), dpi=100)
    print("\nRD curves: %s" % os.path.join(out, "rd-%s.png" % PLOTTED))


if __name__ == "__main__":
    main()
