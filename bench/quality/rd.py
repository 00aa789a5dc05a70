"""Rate-distortion measurement shared by the preset scripts: encodes a clip at
a list of quantisers, measures bytes, luma PSNR and SSIM with ffmpeg's psnr
and ssim filters against the clip, and computes Bjontegaard rate differences
(piecewise cubic interpolation of log-rate over PSNR)."""
import os
import re
import subprocess
import tempfile

import numpy as np
from scipy.interpolate import PchipInterpolator

QUANTISERS = [4, 6, 9, 13, 19]


def measure(encoded, clip, by_order):
    """Luma PSNR and SSIM (All) of `encoded` decoded beside `clip`. A raw
    H.263 stream has no clock, so its pictures are paired with the clip's
    `by_order`; an AVI's by their times, a frame left out standing for the
    one before it, as a player shows it."""
    retime = "setpts=N/(30*TB)," if by_order else ""
    graph = ("[0:v]%ssplit[a][b];[1:v]%ssplit[c][d];[a][c]psnr=shortest=1;[b][d]ssim=shortest=1"
             % (retime, retime))
    run = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", encoded, "-i", clip,
                          "-lavfi", graph, "-f", "null", "-"], capture_output=True, text=True, check=True)
    psnr = float(re.search(r"PSNR y:([0-9.]+)", run.stderr).group(1))
    ssim = float(re.search(r"SSIM Y:([0-9.]+)", run.stderr).group(1))
    return psnr, ssim


def run_timed(command, env=None, system=False):
    """Runs `command`, failing when it fails; returns its user CPU seconds
    (and system's too with `system`) and its standard error. The time is the
    child's own (wait4), so that encodes running side by side do not count
    against each other."""
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    error = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), error))
    return usage.ru_utime + (usage.ru_stime if system else 0), error


def encode_ffmpeg(clip, quantiser, options, output):
    """ffmpeg's own H.263 encoder at a fixed quantiser, `options` as
    key=value:key=value; returns its user CPU seconds."""
    extra = []
    for pair in filter(None, options.split(":")):
        key, value = pair.split("=", 1)
        extra += ["-" + key, value]
    seconds, _ = run_timed(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", clip, "-c:v", "h263",
                            "-q:v", str(quantiser), "-g", "600"] + extra + ["-f", "h263", output])
    return seconds


def video_bytes(avi):
    """The bytes of the video chunks of an AVI file (00dc), as ffprobe counts them."""
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                          "-of", "csv=p=0", avi], capture_output=True, text=True, check=True)
    return sum(int(line) for line in run.stdout.split())


def encode_host(host, clip, options, output, settings):
    """The host through the module, the module's options in
    QELENC_CODEC_OPTIONS and the host's own `settings` (a list); returns the
    host's user CPU seconds. `host` is its path, or a command list that ends
    with it (taskset ... HOST)."""
    size = "176x144" if ".qcif." in clip else "352x288"
    env = dict(os.environ, QELENC_CODEC_OPTIONS=options)
    command = host if isinstance(host, list) else [host]
    seconds, _ = run_timed(command + ["-i", clip, "--size", size, "--source", "yv12", "--quiet", "-y", "-o", output]
                           + settings, env)
    return seconds


def point(encoder, clip, options, settings):
    """(bytes, psnr, ssim, cpu seconds) of one encode: ffmpeg's own encoder
    ("ffmpeg", `settings` its quantiser) or the host at `encoder`'s path."""
    with tempfile.TemporaryDirectory() as work:
        if encoder == "ffmpeg":
            output = os.path.join(work, "out.h263")
            seconds = encode_ffmpeg(clip, settings, options, output)
            size = os.path.getsize(output)
        else:
            output = os.path.join(work, "out.avi")
            seconds = encode_host(encoder, clip, options, output, settings)
            size = video_bytes(output)
        psnr, ssim = measure(output, clip, encoder == "ffmpeg")
        return size, psnr, ssim, seconds


def curve(encoder, clip, options, quantisers=QUANTISERS):
    """[(bytes, psnr, ssim, cpu seconds)] over the quantisers."""
    return [point(encoder, clip, options, q if encoder == "ffmpeg" else ["-q", str(q)]) for q in quantisers]


def bd_rate(reference, test, metric=1):
    """Bjontegaard rate difference of `test` against `reference` in per cent
    (negative: fewer bits at the same quality), over the overlap of their
    quality ranges; `metric` 1 is PSNR, 2 SSIM (in dB of 1 - SSIM)."""
    def axes(points):
        rate = np.log10([p[0] for p in points])
        quality = np.array([p[metric] for p in points])
        if metric == 2:
            quality = -10 * np.log10(1 - quality)
        order = np.argsort(quality)
        return quality[order], rate[order]
    qa, ra = axes(reference)
    qb, rb = axes(test)
    low, high = max(qa.min(), qb.min()), min(qa.max(), qb.max())
    fa, fb = PchipInterpolator(qa, ra), PchipInterpolator(qb, rb)
    ia = fa.integrate(low, high)
    ib = fb.integrate(low, high)
    return (10 ** ((ib - ia) / (high - low)) - 1) * 100
