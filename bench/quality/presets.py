"""The presets of the reference H.263 module measured on the clips of
make_clips.sh, through the host (QELENC_CODEC_OPTIONS=preset=NAME):

- BD-rate (luma PSNR, and SSIM) of each preset against ffmpeg's own H.263
  encoder at its defaults (-c:v h263 -g 600, a fixed quantiser), over six
  quantisers, and of slow against medium;
- under --rate, the rate each preset achieves against the target, and its
  PSNR and bytes beside fast's;
- the host's user CPU time per frame of each preset, as frames a second;
- one RD curve drawn with matplotlib.

Usage: presets.py HOST CLIPS OUT [NAME=OPTIONS ...]; each NAME=OPTIONS adds
a candidate (options as QELENC_CODEC_OPTIONS holds them)."""
import glob
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import matplotlib.ticker

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rd  # noqa: E402

FRAMES_PER_SECOND = 30
# Targets under --rate: the rates of ffmpeg's own encodes at these
# quantisers, which every preset reaches within rate control's quantisers.
RATE_QUANTISERS = [9, 19]
PLOTTED = "pan.cif"


def clip_name(path):
    return os.path.basename(path)[:-len(".y4m")]


def main():
    host, clips_dir, out = sys.argv[1:4]
    variants = {"fast": "preset=fast", "medium": "preset=medium", "slow": "preset=slow"}
    for extra in sys.argv[4:]:
        name, options = extra.split("=", 1)
        variants[name] = options
    clips = sorted(glob.glob(os.path.join(clips_dir, "*.y4m")))
    frames = int(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", clips[0]],
                                capture_output=True, text=True, check=True).stdout)
    jobs = int(os.environ.get("QUALITY_JOBS", "6"))

    def fixed(job):
        clip, name = job
        if name == "ffmpeg":
            return job, rd.curve("ffmpeg", clip, "")
        return job, rd.curve(host, clip, variants[name])

    def rated(job):
        clip, name, rate = job
        return job, rd.point(host, clip, variants[name], ["--rate", str(rate)])

    curves, rates = {}, {}
    with ThreadPoolExecutor(jobs) as pool:
        for (clip, name), points in pool.map(fixed, [(c, n) for c in clips for n in ["ffmpeg"] + list(variants)]):
            curves.setdefault(clip_name(clip), {})[name] = points
        rate_jobs = [(c, n, round(curves[clip_name(c)]["ffmpeg"][rd.QUANTISERS.index(q)][0] * 8.0 *
                                  FRAMES_PER_SECOND / frames / 1000))
                     for c in clips for n in variants for q in RATE_QUANTISERS]
        for (clip, name, rate), p in pool.map(rated, rate_jobs):
            rates.setdefault(clip_name(clip), {}).setdefault(str(rate), {})[name] = p
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "presets.json"), "w") as f:
        json.dump({"curves": curves, "rates": rates, "frames": frames}, f, indent=1)

    names = list(variants)
    print("BD-rate against ffmpeg -c:v h263 -g 600 (luma PSNR / SSIM), per cent:\n")
    print("| clip | " + " | ".join(names) + " | slow against medium |")
    print("|---|" + "---|" * (len(names) + 1))
    totals = {n: [] for n in names}
    for clip in sorted(curves):
        c = curves[clip]
        cells = []
        for n in names:
            psnr, ssim = rd.bd_rate(c["ffmpeg"], c[n]), rd.bd_rate(c["ffmpeg"], c[n], 2)
            totals[n].append((psnr, ssim))
            cells.append("%.1f / %.1f" % (psnr, ssim))
        cells.append("%.1f / %.1f" % (rd.bd_rate(c["medium"], c["slow"]), rd.bd_rate(c["medium"], c["slow"], 2)))
        print("| %s | %s |" % (clip, " | ".join(cells)))
    print("| mean | %s | |" % " | ".join("%.1f / %.1f" % (sum(p for p, _ in totals[n]) / len(totals[n]),
                                                         sum(s for _, s in totals[n]) / len(totals[n]))
                                       for n in names))
    print("| worst | %s | |" % " | ".join("%.1f / %.1f" % (max(p for p, _ in totals[n]), max(s for _, s in totals[n]))
                                        for n in names))

    print("\nFrames a second of the host's user CPU time, all six quantisers of every clip of a size:\n")
    print("| size | ffmpeg | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for size in ["qcif", "cif"]:
        sized = [c for c in curves if c.endswith("." + size)]
        cells = []
        for n in ["ffmpeg"] + names:
            seconds = sum(p[3] for c in sized for p in curves[c][n])
            cells.append("%.0f" % (len(sized) * len(rd.QUANTISERS) * frames / seconds))
        print("| %s | %s |" % (size, " | ".join(cells)))

    print("\nUnder --rate: achieved kbit/s (against the target) and luma PSNR:\n")
    print("| clip | target | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for clip in sorted(rates):
        for rate in sorted(rates[clip], key=int):
            cells = []
            for n in names:
                size, psnr = rates[clip][rate][n][0], rates[clip][rate][n][1]
                kbits = size * 8.0 * FRAMES_PER_SECOND / frames / 1000
                cells.append("%.0f (%+.1f %%) %.2f dB" % (kbits, (kbits / int(rate) - 1) * 100, psnr))
            print("| %s | %s | %s |" % (clip, rate, " | ".join(cells)))

    figure, axes = plt.subplots(figsize=(7, 5))
    c = curves[PLOTTED]
    for n in ["ffmpeg"] + names:
        points = c[n]
        kbits = [p[0] * 8.0 * FRAMES_PER_SECOND / frames / 1000 for p in points]
        if n == "ffmpeg":  # under fast's points, which lie on it
            axes.plot(kbits, [p[1] for p in points], color="0.75", linewidth=6, label="ffmpeg -c:v h263 (defaults)")
        else:
            axes.plot(kbits, [p[1] for p in points], marker="o", label="preset " + n)
    axes.set_xscale("log")
    axes.xaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
    axes.xaxis.set_minor_formatter(matplotlib.ticker.ScalarFormatter())
    axes.set_xlabel("kbit/s at %d fps (log)" % FRAMES_PER_SECOND)
    axes.set_ylabel("luma PSNR, dB")
    axes.set_title("%s: quantisers %s" % (PLOTTED, ", ".join(map(str, rd.QUANTISERS))))
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(os.path.join(out, "rd-%s.png" % PLOTTED), dpi=100)
    print("\nRD curve: %s" % os.path.join(out, "rd-%s.png" % PLOTTED))


if __name__ == "__main__":
    main()
