#!/usr/bin/python3
"""The Python package's per-frame overhead over the C API at CIF: the same
BGR frames coded by a C loop over the context API (bench/capi_loop.cpp,
called once a round through ctypes) and by qelenc32.Encoder, in the same
process, in turns, N rounds each; the medians compared. Target: at most 5 %.

Usage: PYTHONPATH=build/native/python /usr/bin/python3 bench/python_overhead.py [BUILD] [ROUNDS] [FRAMES]
"""

import ctypes
import pathlib
import statistics
import sys
import time

import numpy as np

import qelenc32

W, H = 352, 288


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
    """The seconds on the frames after the first, as the C loop counts them."""
    with qelenc32.Encoder(quantiser=8) as encoder:
        total = len(encoder.encode(frames[0]).data)
        start = time.perf_counter()
        for frame in frames[1:]:
            total += len(encoder.encode(frame).data)
        return time.perf_counter() - start, total


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/native")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    loop = ctypes.CDLL(str(build / "bench/libcapi_loop.so"))
    loop.qelenc_bench_code_frames.restype = ctypes.c_double
    loop.qelenc_bench_code_frames.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.POINTER(ctypes.c_uint64)]
    frames = [scene(t) for t in range(count)]
    block = np.ascontiguousarray(np.stack(frames))
    c_times, py_times = [], []
    for _ in range(rounds):
        c_bytes = ctypes.c_uint64()
        c_times.append(loop.qelenc_bench_code_frames(block.ctypes.data, count, W, H, ctypes.byref(c_bytes)))
        seconds, py_bytes = python_seconds(frames)
        py_times.append(seconds)
        assert py_bytes == c_bytes.value, (py_bytes, c_bytes.value)
    c, p = statistics.median(c_times), statistics.median(py_times)
    ratios = sorted(pt / ct for pt, ct in zip(py_times, c_times))
    print(f"{count - 1} CIF frames a round, {rounds} rounds: C API median {c * 1000:.1f} ms "
          f"({(count - 1) / c:.0f} frames/s), Python median {p * 1000:.1f} ms ({(count - 1) / p:.0f} frames/s)")
    print(f"per-frame overhead {(p - c) / (count - 1) * 1e6:.1f} us, {100 * (p / c - 1):+.2f} % of the medians, "
          f"median of the rounds' ratios {100 * (statistics.median(ratios) - 1):+.2f} % (target <= 5 %)")


if __name__ == "__main__":
    main()
