"""qelenc32.Encoder against the C API over ctypes: the same frames, packed by
the library's rules here, give the same packets."""

import subprocess
import threading

import numpy as np
import pytest

import qelenc32
from capi import BI_BITFIELDS, BI_RGB, fourcc, header
from conftest import moving_rgb

W, H = 176, 144


def rng(seed):
    return np.random.default_rng(seed)


def planes_420(seed):
    r = rng(seed)
    return (r.integers(0, 256, (H, W), dtype=np.uint8), r.integers(0, 256, (H // 2, W // 2), dtype=np.uint8),
            r.integers(0, 256, (H // 2, W // 2), dtype=np.uint8))


def yv12_reference(y, u, v):
    # YV12 as the library reads it: Y, V, U, each plane bottom row first.
    return header(W, H, 12, fourcc("YV12"), x_pels=2), y[::-1].tobytes() + v[::-1].tobytes() + u[::-1].tobytes()


def pack6(indices):
    i = indices.reshape(-1, 4).astype(np.uint16)
    b0 = (i[:, 0] << 2) | (i[:, 1] >> 4)
    b1 = ((i[:, 1] & 15) << 4) | (i[:, 2] >> 2)
    b2 = ((i[:, 2] & 3) << 6) | i[:, 3]
    return np.stack([b0, b1, b2], axis=1).astype(np.uint8).tobytes()


def pack4(indices):
    i = indices.reshape(-1, 2)
    return ((i[:, 0] << 4) | i[:, 1]).astype(np.uint8).tobytes()


def case_bgr24(seed):
    f = moving_rgb(W, H, 1, seed)[0]
    return f, header(W, H, 24, BI_RGB), f.tobytes()


def case_rgb24(seed):
    f = moving_rgb(W, H, 1, seed)[0]
    return np.ascontiguousarray(f[..., ::-1]), header(W, H, 24, BI_RGB), f.tobytes()


def case_bgr24_strided(seed):
    # A view into a wider picture: not C-contiguous, read through a copy.
    f = moving_rgb(W * 2, H, 1, seed)[0][:, ::2]
    return f, header(W, H, 24, BI_RGB), np.ascontiguousarray(f).tobytes()


def case_packed422(fourcc_text):
    def build(seed):
        f = rng(seed).integers(0, 256, (H, W, 2), dtype=np.uint8)
        return f, header(W, H, 16, fourcc(fourcc_text)), f.tobytes()
    return build


def case_rgb16(compression, mask):
    def build(seed):
        f = (rng(seed).integers(0, 65536, (H, W), dtype=np.uint32) & mask).astype(np.uint16)
        return f, header(W, H, 16, compression), f.astype("<u2").tobytes()
    return build


def case_i420(seed):
    y, u, v = planes_420(seed)
    return np.concatenate([y.ravel(), u.ravel(), v.ravel()]).reshape(H * 3 // 2, W), *yv12_reference(y, u, v)


def case_yv12(seed):
    y, u, v = planes_420(seed)
    return np.concatenate([y.ravel(), v.ravel(), u.ravel()]).reshape(H * 3 // 2, W), *yv12_reference(y, u, v)


def case_planes(seed):
    y, u, v = planes_420(seed)
    return (y, u, v), *yv12_reference(y, u, v)


def case_palette(bits, pack):
    def build(seed):
        r = rng(seed)
        count = 1 << bits
        indices = r.integers(0, count, (H, W), dtype=np.uint8)
        palette = np.random.default_rng(99).integers(0, 256, (count, 3), dtype=np.uint8)
        return (indices, palette), header(W, H, bits, BI_RGB, palette_rgb=palette), pack(indices)
    return build


FORMAT_CASES = [
    ("bgr24", case_bgr24), ("rgb24", case_rgb24), ("bgr24", case_bgr24_strided),
    ("yuy2", case_packed422("YUY2")), ("uyvy", case_packed422("UYVY")),
    ("rgb555", case_rgb16(BI_RGB, 0x7FFF)), ("rgb565", case_rgb16(BI_BITFIELDS, 0xFFFF)),
    ("i420", case_i420), ("yv12", case_yv12), ("yv12", case_planes), ("i420", case_planes),
    ("pal8", case_palette(8, lambda i: i.tobytes())), ("pal6", case_palette(6, pack6)), ("pal4", case_palette(4, pack4)),
]


@pytest.mark.parametrize("format_name,build", FORMAT_CASES, ids=[f"{f}-{b.__name__}" for f, b in FORMAT_CASES])
def test_every_format_codes_as_the_c_api_codes_the_librarys_own_layout(capi, format_name, build):
    cases = [build(seed) for seed in (1, 1, 2)]  # a repeat, then a new picture
    reference = capi.encode([(h, bits) for _, h, bits in cases])
    with qelenc32.Encoder() as encoder:
        packets = [encoder.encode(frame, format=format_name) for frame, _, _ in cases]
    assert [p.data for p in packets] == [coded for _, coded in reference]
    assert [p.key for p in packets] == [status == 0x10 for status, _ in reference]
    assert packets[0].key and not packets[1].key


def test_frames_rate_control_skips_come_back_as_none():
    # changed-only codes only a frame that differs from the last coded one,
    # as a key frame; the others are skipped.
    a, b = moving_rgb(W, H, 2)
    with qelenc32.Encoder(codec="tmsl", bitrate=64, mode="changed-only") as encoder:
        packets = [encoder.encode(f) for f in (a, a, a, b, b)]
    assert [p is not None and p.key for p in packets] == [True, False, False, True, False]
    assert [p is None for p in packets] == [False, True, True, False, True]


def test_a_new_palette_starts_a_new_run(capi):
    # The library reads a colour table only when a run starts.
    indices = rng(5).integers(0, 256, (H, W), dtype=np.uint8)
    first, second = (rng(seed).integers(0, 256, (256, 3), dtype=np.uint8) for seed in (6, 7))
    with qelenc32.Encoder() as encoder:
        packets = [encoder.encode((indices, palette), format="pal8") for palette in (first, second)]
    fresh = capi.encode([(header(W, H, 8, BI_RGB, palette_rgb=second), indices.tobytes())])
    assert packets[1].key and packets[1].data == fresh[0][1]


def test_rate_control_key_requests_and_key_interval_as_the_c_api(capi):
    frames = moving_rgb(W, H, 8)
    h = header(W, H, 24, BI_RGB)
    # frameStep 0 asks for a key frame: 0 as the first, 4 by request, 3 and 7
    # three frames after the key frame before them.
    steps = [0, 1, 1, 0, 0, 1, 1, 0]
    reference = capi.encode([(h, f.tobytes()) for f in frames], rates=[96], fps=15.0, steps=steps)
    with qelenc32.Encoder(bitrate=96, fps=15.0, key_interval=3) as encoder:
        packets = [encoder.encode(f, key=(i == 4)) for i, f in enumerate(frames)]
    assert [p.data for p in packets] == [coded for _, coded in reference]
    assert [i for i, p in enumerate(packets) if p.key] == [0, 3, 4, 7]
    assert [p.quantisers for p in packets] == capi.quantisers
    assert all(qelenc32.FINEST_QUANTISER <= q <= qelenc32.COARSEST_QUANTISER
               for p in packets for q in p.quantisers)


def test_coded_packets_decode_to_every_frame(tmp_path):
    frames = moving_rgb(W, H, 12)
    with qelenc32.Encoder(quantiser=10) as encoder:
        stream = b"".join(encoder.encode(f).data for f in frames)
    (tmp_path / "s.h263").write_bytes(stream)
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-f", "h263", "-i", str(tmp_path / "s.h263"),
                              "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
    assert len(decoded) == 12 * W * H
    # The first picture decodes close to the source's luma (BT.601 full range).
    b, g, r = (frames[0][..., c].astype(float) for c in range(3))
    luma = 0.299 * r + 0.587 * g + 0.114 * b
    first = np.frombuffer(decoded[:W * H], np.uint8).reshape(H, W)
    assert np.abs(first.astype(float) - luma).mean() < 12


def level_table(data):
    """The level-size table at the start of a multi-level frame: the data of
    each level (first byte m + 2, then per level a 16-bit little-endian
    length and the data)."""
    count = data[0] - 2
    levels, at = [], 1
    for _ in range(count):
        length = int.from_bytes(data[at:at + 2], "little")
        levels.append(data[at + 2:at + 2 + length])
        at += 2 + length
    assert at == len(data)
    return levels


def test_multi_level_packets_carry_each_levels_bytes_and_quantiser():
    frames = moving_rgb(W, H, 6)
    with qelenc32.Encoder(codec="tmsl", bitrates=[48, 160], fps=15.0) as encoder:
        packets = [encoder.encode(f) for f in frames]
    coded = [p for p in packets if p is not None]
    assert coded and coded[0].key
    for p in coded:
        assert p.levels == level_table(p.data)
        assert len(p.quantisers) == 2
        for data, q, skipped in zip(p.levels, p.quantisers, p.skipped):
            assert (q == 0) == skipped and (skipped or (len(data) > 0 and 4 <= q <= 31))


def test_pairing_holds_every_other_frame_and_flush_returns_the_last(capi):
    frames = moving_rgb(W, H, 4)
    h = header(W, H, 24, BI_RGB)
    # The C API: the last held frame pushed out by handing it in once more.
    reference = capi.encode([(h, f.tobytes()) for f in frames + frames[-1:]], pairing=True)
    with qelenc32.Encoder(pairing=True) as encoder:
        packets = [encoder.encode(f) for f in frames]
        last = encoder.flush()
        assert encoder.flush() is None
    assert [p is None for p in packets] == [False, True, False, True]
    assert [packets[0].data, packets[2].data] == [reference[0][1], reference[2][1]]
    assert packets[2].held_end > 0 and packets[2].held_end < len(packets[2].data)
    assert last.data == reference[4][1][:len(last.data)] and 0 < len(last.data) < len(reference[4][1])


def test_pairing_flush_of_a_multi_level_stream_gives_each_levels_held_picture(capi):
    frames = moving_rgb(W, H, 4)
    h = header(W, H, 24, BI_RGB)
    reference = capi.encode([(h, f.tobytes()) for f in frames + frames[-1:]], codec="TMSL", rates=[48, 160],
                            pairing=True)
    with qelenc32.Encoder(codec="tmsl", bitrates=[48, 160], pairing=True) as encoder:
        packets = [encoder.encode(f) for f in frames]
        last = encoder.flush()
    assert packets[3] is None
    # Its own level-size table, each level the front of the pushed-out
    # frame's level.
    assert level_table(last.data) == last.levels
    pushed = level_table(reference[4][1])
    assert len(last.levels) == len(pushed) == 2
    assert all(held == whole[:len(held)] for held, whole in zip(last.levels, pushed))
    assert sum(map(len, last.levels)) < sum(map(len, pushed))


BAD_FRAMES = [
    ("bgr24", np.zeros((H, W, 4), np.uint8), "expected shape (H, W, 3), got (144, 176, 4)"),
    ("bgr24", np.zeros((H, W, 3), np.float32), "expected dtype uint8, got float32"),
    ("rgb565", np.zeros((H, W), np.uint8), "expected dtype uint16, got uint8"),
    ("yuy2", np.zeros((H, W, 3), np.uint8), "expected shape (H, W, 2)"),
    ("i420", np.zeros((H * 3 // 2 + 1, W), np.uint8), "(H*3/2, W) array"),
    ("i420", (np.zeros((H, W), np.uint8), np.zeros((H // 2, W // 2 - 8), np.uint8),
              np.zeros((H // 2, W // 2), np.uint8)), "U plane: expected shape (72, 88), got (72, 80)"),
    ("yv12", (np.zeros((H, W), np.uint8),) * 2, "three planes, got 2"),
    ("pal8", np.zeros((H, W), np.uint8), "expected a tuple (indices, palette)"),
    ("pal4", (np.full((H, W), 16, np.uint8), np.zeros((16, 3), np.uint8)), "expected values below 16, got 16"),
    ("pal6", (np.zeros((H, W), np.uint8), np.zeros((65, 3), np.uint8)), "N from 1 to 64, got (65, 3)"),
    ("bgr24", np.zeros((H, 360, 3), np.uint8), "width 360: the encoder takes a multiple of 16 from 16 to 352"),
    ("bgr24", np.zeros((100, W, 3), np.uint8), "height 100: the encoder takes a multiple of 16 from 16 to 288"),
    ("bgr24", np.zeros((304, W, 3), np.uint8), "height 304"),
    ("rgb32", np.zeros((H, W, 4), np.uint8), "format 'rgb32': expected one of bgr24, rgb24"),
]


def test_wrong_frames_name_what_was_expected_and_code_nothing(capi):
    good = moving_rgb(W, H, 1)[0]
    with qelenc32.Encoder() as encoder:
        for format_name, frame, message in BAD_FRAMES:
            with pytest.raises(ValueError) as caught:
                encoder.encode(frame, format=format_name)
            assert message in str(caught.value), format_name
        first = encoder.encode(good)
    # Nothing was coded before: the run's first frame, as on a fresh context.
    assert first.key and first.data == capi.encode([(header(W, H, 24, BI_RGB), good.tobytes())])[0][1]


BAD_SETTINGS = [
    (dict(codec="h264"), "codec 'h264': expected 'h263' or 'tmsl'"),
    (dict(quantiser=3), "quantiser 3: expected 4 to 29"),
    (dict(quantiser=30), "quantiser 30"),
    (dict(bitrate=0), "rate 0 kbit/s: expected 1 to 2147"),
    (dict(bitrate=2148), "rate 2148 kbit/s"),
    (dict(bitrates=[64, 128]), "'h263' takes one bitrate"),
    (dict(codec="tmsl", bitrates=[1] * 13), "expected 1 to 12 rates, got 13"),
    (dict(bitrate=64, bitrates=[64]), "not both"),
    (dict(fps=0.0), "fps 0.0: expected a frame rate above 0"),
    (dict(fps=float("nan")), "fps nan"),
    (dict(mode="intra"), "mode 'intra'"),
    (dict(codec="tmsl", mode="changed-only"), "needs a bitrate"),
    (dict(codec="tmsl", mode="key-frames-only", bitrates=[32, 64]), "take one bitrate"),
    (dict(key_interval=-1), "key_interval -1"),
    (dict(preset="ultra"), "preset 'ultra': expected 'fast', 'medium' or 'slow'"),
]


@pytest.mark.parametrize("settings,message", BAD_SETTINGS)
def test_wrong_settings_name_what_was_expected(settings, message):
    with pytest.raises(ValueError) as caught:
        qelenc32.Encoder(**settings)
    assert message in str(caught.value)


def test_options_the_module_refuses_raise_the_librarys_error_and_reason():
    frame = moving_rgb(W, H, 1)[0]
    with qelenc32.Encoder(options="no-such-option=1") as encoder:
        with pytest.raises(qelenc32.Error) as caught:
            encoder.encode(frame)
    assert caught.value.status == -5
    assert "no-such-option" in caught.value.reason
    assert "no-such-option" in str(caught.value)


def test_a_closed_encoder_refuses_frames():
    encoder = qelenc32.Encoder()
    encoder.close()
    with pytest.raises(ValueError, match="closed"):
        encoder.encode(moving_rgb(W, H, 1)[0])


def test_encoders_with_different_presets_on_two_threads_code_as_each_alone():
    frames = moving_rgb(352, 288, 30)

    def run(preset, into):
        with qelenc32.Encoder(preset=preset, bitrate=256, fps=15.0) as encoder:
            into.extend(encoder.encode(f).data for f in frames)

    alone = {p: [] for p in ("fast", "slow")}
    for preset, into in alone.items():
        run(preset, into)
    together = {p: [] for p in ("fast", "slow")}
    threads = [threading.Thread(target=run, args=item) for item in together.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone
    assert alone["fast"] != alone["slow"]  # each preset reached its own module run


def test_version_and_limits_come_from_the_build(build):
    project = (build.parent.parent / "CMakeLists.txt").read_text()
    assert f"VERSION {qelenc32.__version__} " in project
    assert (qelenc32.LARGEST_WIDTH, qelenc32.LARGEST_HEIGHT, qelenc32.SIZE_MULTIPLE) == (352, 288, 16)
    assert (qelenc32.MAX_LEVELS, qelenc32.LARGEST_RATE_KBPS) == (12, 2147)
    assert "numpy array, top row first" in qelenc32.Encoder.encode.__doc__


def test_module_command_runs_the_host_that_came_with_the_package(build, clip, tmp_path):
    import os
    import sys
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    via_package = tmp_path / "package.avi"
    direct = tmp_path / "direct.avi"
    subprocess.run([sys.executable, "-m", "qelenc32", "encode", str(clip), str(via_package), "--frames", "10",
                    "-y", "--quiet"], check=True, env=env)
    subprocess.run([str(build / "bin/qelenc"), "-i", str(clip), "-o", str(direct), "--frames", "10", "-y",
                    "--quiet"], check=True)
    assert via_package.read_bytes() == direct.read_bytes()
    frames = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                             "-of", "csv=p=0", str(via_package)], capture_output=True, text=True, check=True)
    assert frames.stdout.strip() == "10"
