"""Shared fixtures: the build tree, the library over ctypes, test frames."""

import os
import pathlib

import numpy as np
import pytest

BUILD = pathlib.Path(os.environ.get("QELENC_BUILD", pathlib.Path(__file__).resolve().parents[2] / "build/native"))


@pytest.fixture(scope="session")
def build():
    return BUILD


@pytest.fixture(scope="session")
def capi():
    from capi import Library

    return Library(BUILD / "lib" / "libqelenc32.so")


def moving_rgb(width, height, count, seed=1):
    """count BGR frames (H, W, 3) of a textured picture that moves, so that
    delta frames carry data."""
    rng = np.random.default_rng(seed)
    base = rng.integers(0, 256, size=(height + count * 2, width + count * 3, 3), dtype=np.uint8)
    ys, xs = np.mgrid[0:height, 0:width]
    ramp = ((xs * 255) // max(width - 1, 1)).astype(np.uint8)
    frames = []
    for i in range(count):
        picture = base[i * 2:i * 2 + height, i * 3:i * 3 + width].copy()
        picture[..., 1] = (picture[..., 1] // 2 + ramp // 2)
        frames.append(np.ascontiguousarray(picture))
    return frames


def write_y4m(path, frames_yuv, width, height, fps="15:1"):
    """A 4:2:0 Y4M file of (Y, U, V) planes."""
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F{fps} Ip A1:1 C420jpeg\n".encode())
        for y, u, v in frames_yuv:
            f.write(b"FRAME\n" + y.tobytes() + u.tobytes() + v.tobytes())


def moving_yuv(width, height, count, seed=3):
    """count (Y, U, V) frames: a gradient with a square that moves."""
    rng = np.random.default_rng(seed)
    noise = rng.integers(0, 24, size=(height, width), dtype=np.uint8)
    ys, xs = np.mgrid[0:height, 0:width]
    frames = []
    for i in range(count):
        y = ((xs + ys + 2 * i) % 200 + noise).astype(np.uint8)
        x0, y0 = (5 * i) % (width - 32), (3 * i) % (height - 32)
        y[y0:y0 + 32, x0:x0 + 32] = 235
        u = np.full((height // 2, width // 2), 128 + (i % 40), np.uint8)
        v = np.full((height // 2, width // 2), 100, np.uint8)
        frames.append((y, u, v))
    return frames


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """A CIF Y4M clip of 120 frames, at 15 frames a second."""
    path = tmp_path_factory.mktemp("clip") / "clip.y4m"
    write_y4m(path, moving_yuv(352, 288, 120), 352, 288)
    return path
