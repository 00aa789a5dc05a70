#!/usr/bin/python3
"""Frames per second of 8 Python threads, each with its own Encoder, against
one: CIF frames at a fixed quantiser, the GIL released while each frame is
coded. Target: at least 5 times the frames per second of one thread. Beside
it, what the machine gives the C API alone: the same frames through the C
loop of bench/capi_loop.cpp on as many threads (ctypes lets go of the GIL),
so that a shared machine's load is told apart from the package's.

Usage: PYTHONPATH=build/native/python /usr/bin/python3 bench/python_threads.py [THREADS] [ROUNDS] [PRESET] [BUILD]
"""

import ctypes
import pathlib
import statistics
import sys
import threading
import time

import numpy as np

import qelenc32

W, H, FRAMES = 352, 288, 200


def scene(t, seed):
    ys, xs = np.mgrid[0:H, 0:W]
    frame = np.empty((H, W, 3), np.uint8)
    frame[..., 0] = ((xs + seed * 7) * 255 // W % 256).astype(np.uint8)
    frame[..., 1] = (ys * 255 // H).astype(np.uint8)
    frame[..., 2] = (128 + 100 * np.sin((xs + t) * 0.05)).astype(np.uint8)
    square = (np.abs(xs - (t * 3) % W) < 20) & (np.abs(ys - H // 2) < 20)
    frame[square] = (30, 220, 128)
    return frame


def code(frames, preset):
    with qelenc32.Encoder(quantiser=8, preset=preset) as encoder:
        for frame in frames:
            encoder.encode(frame)


def code_in_c(loop, block):
    written = ctypes.c_uint64()
    loop.qelenc_bench_code_frames(block.ctypes.data, len(block), W, H, ctypes.byref(written))


def frames_per_second(streams, preset, loop=None):
    if loop is None:
        threads = [threading.Thread(target=code, args=(frames, preset)) for frames in streams]
    else:
        threads = [threading.Thread(target=code_in_c, args=(loop, block)) for block in streams]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(len(s) for s in streams) / (time.perf_counter() - start)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    preset = sys.argv[3] if len(sys.argv) > 3 else "medium"
    build = pathlib.Path(sys.argv[4] if len(sys.argv) > 4 else "build/native")
    streams = [[scene(t, s) for t in range(FRAMES)] for s in range(count)]
    blocks = [np.ascontiguousarray(np.stack(frames)) for frames in streams]
    loop = ctypes.CDLL(str(build / "bench/libcapi_loop.so"))
    loop.qelenc_bench_code_frames.restype = ctypes.c_double
    loop.qelenc_bench_code_frames.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.POINTER(ctypes.c_uint64)]
    one, many, c_one, c_many = [], [], [], []
    for _ in range(rounds):
        one.append(frames_per_second(streams[:1], preset))
        many.append(frames_per_second(streams, preset))
        if preset == "medium":  # the C loop's own preset
            c_one.append(frames_per_second(blocks[:1], preset, loop))
            c_many.append(frames_per_second(blocks, preset, loop))
    a, b = statistics.median(one), statistics.median(many)
    print(f"CIF, preset {preset}, {rounds} rounds: Python 1 thread median {a:.0f} frames/s, {count} threads median "
          f"{b:.0f} frames/s: {b / a:.2f}x (target >= 5x)")
    if c_one:
        ca, cb = statistics.median(c_one), statistics.median(c_many)
        print(f"  the C loop on the same machine: 1 thread {ca:.0f} frames/s, {count} threads {cb:.0f} frames/s: "
              f"{cb / ca:.2f}x")


if __name__ == "__main__":
    main()
