#!/usr/bin/python3
"""Frames per second of 8 Python threads, each with its own Encoder, against
one: CIF frames at a fixed quantiser, the GIL released while each frame is
coded. Target: at least 5 times the frames per second of one thread.

Usage: PYTHONPATH=build/native/python /usr/bin/python3 bench/python_threads.py [THREADS] [ROUNDS]
"""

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


def frames_per_second(streams, preset):
    threads = [threading.Thread(target=code, args=(frames, preset)) for frames in streams]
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
    streams = [[scene(t, s) for t in range(FRAMES)] for s in range(count)]
    one, many = [], []
    for _ in range(rounds):
        one.append(frames_per_second(streams[:1], preset))
        many.append(frames_per_second(streams, preset))
    a, b = statistics.median(one), statistics.median(many)
    print(f"CIF, preset {preset}, {rounds} rounds: 1 thread median {a:.0f} frames/s, {count} threads median "
          f"{b:.0f} frames/s: {b / a:.2f}x (target >= 5x)")


if __name__ == "__main__":
    main()
