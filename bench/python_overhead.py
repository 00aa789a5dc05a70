#!/usr/bin/python3
"""The Python package's per-frame overhead over the C API at CIF: the same
raw BGR frames coded by bench's capi_frames (C, one context) and by
qelenc32.Encoder, in turns, N times each; the medians compared.

Usage: PYTHONPATH=build/native/python /usr/bin/python3 bench/python_overhead.py [BUILD] [ROUNDS]
"""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import qelenc32

W, H, FRAMES = 352, 288, 300


def scene(t):
    ys, xs = np.mgrid[0:H, 0:W]
    frame = np.empty((H, W, 3), np.uint8)
    frame[..., 0] = (xs * 255 // W).astype(np.uint8)
    frame[..., 1] = (ys * 255 // H).astype(np.uint8)
    frame[..., 2] = (128 + 100 * np.sin((xs + t) * 0.05)).astype(np.uint8)
    square = (np.abs(xs - (t * 3) % W) < 20) & (np.abs(ys - H // 2) < 20)
    frame[square] = (30, 220, 128)
    return frame


def python_seconds(frames):
    """The seconds on the frames after the first, as capi_frames counts them."""
    with qelenc32.Encoder(quantiser=8) as encoder:
        total = len(encoder.encode(frames[0]).data)
        start = time.perf_counter()
        for frame in frames[1:]:
            packet = encoder.encode(frame)
            total += len(packet.data)
        return time.perf_counter() - start, total


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/native")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    frames = [scene(t) for t in range(FRAMES)]
    with tempfile.TemporaryDirectory() as folder:
        raw = os.path.join(folder, "frames.bgr")
        with open(raw, "wb") as f:
            for frame in frames:
                f.write(frame.tobytes())
        c_times, py_times = [], []
        for _ in range(rounds):
            out = subprocess.run([str(build / "bin/capi_frames"), raw, str(W), str(H)], capture_output=True,
                                 text=True, check=True).stdout.split()
            c_times.append(float(out[0]))
            c_bytes = int(out[1])
            seconds, py_bytes = python_seconds(frames)
            py_times.append(seconds)
            assert py_bytes == c_bytes, (py_bytes, c_bytes)
    c, p = statistics.median(c_times), statistics.median(py_times)
    print(f"{FRAMES - 1} CIF frames, {rounds} rounds: C API median {c * 1000:.1f} ms ({(FRAMES - 1) / c:.0f} frames/s), "
          f"Python median {p * 1000:.1f} ms ({(FRAMES - 1) / p:.0f} frames/s)")
    print(f"per-frame overhead {(p - c) / (FRAMES - 1) * 1e6:.1f} us, {100 * (p / c - 1):+.2f} % (target <= 5 %)")


if __name__ == "__main__":
    main()
