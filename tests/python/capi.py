"""libqelenc32's context API over ctypes: the reference the package is
compared with, frames packed here by the library's own rules."""

import ctypes

QELENC_MAX_LEVELS = 12
BI_RGB, BI_BITFIELDS = 0, 3


def fourcc(text):
    return sum(ord(c) << (8 * i) for i, c in enumerate(text))


class BitmapInfoHeader(ctypes.Structure):
    _fields_ = [("biSize", ctypes.c_uint32), ("biWidth", ctypes.c_int32), ("biHeight", ctypes.c_int32),
                ("biPlanes", ctypes.c_uint16), ("biBitCount", ctypes.c_uint16),
                ("biCompression", ctypes.c_uint32), ("biSizeImage", ctypes.c_uint32),
                ("biXPelsPerMeter", ctypes.c_int32), ("biYPelsPerMeter", ctypes.c_int32),
                ("biClrUsed", ctypes.c_uint32), ("biClrImportant", ctypes.c_uint32)]


class HeaderWithTable(ctypes.Structure):
    _fields_ = [("header", BitmapInfoHeader), ("table", ctypes.c_uint8 * 1024)]


class LevelResult(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint32), ("bytes", ctypes.c_uint32), ("quantiser", ctypes.c_int32),
                ("key", ctypes.c_int32), ("skipped", ctypes.c_int32), ("heldPictureEnd", ctypes.c_uint32),
                ("heldKey", ctypes.c_int32)]


class FrameResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("status", ctypes.c_int32), ("bytes", ctypes.c_uint32),
                ("key", ctypes.c_int32), ("levelTable", ctypes.c_int32), ("heldPictureEnd", ctypes.c_uint32),
                ("levelCount", ctypes.c_int32), ("levels", LevelResult * QELENC_MAX_LEVELS),
                ("heldKey", ctypes.c_int32)]


def header(width, height, bits, compression, x_pels=0, palette_rgb=None):
    """The input header (with a colour table of RGBQUADs after it)."""
    h = HeaderWithTable()
    h.header.biSize = 40
    h.header.biWidth, h.header.biHeight = width, height
    h.header.biPlanes, h.header.biBitCount = 1, bits
    h.header.biCompression = compression
    h.header.biSizeImage = width * height * bits // 8
    h.header.biXPelsPerMeter = x_pels
    if palette_rgb is not None:
        h.header.biClrUsed = len(palette_rgb)
        for i, (r, g, b) in enumerate(palette_rgb):
            h.table[4 * i:4 * i + 4] = [int(b), int(g), int(r), 0]
    return h


class Library:
    def __init__(self, path):
        lib = ctypes.CDLL(str(path))
        self.lib = lib
        lib.qelenc_context_new.restype = ctypes.c_void_p
        lib.qelenc_context_free.argtypes = [ctypes.c_void_p]
        lib.qelenc_set_enc.argtypes = [ctypes.c_void_p] + [ctypes.c_int32] * 5
        lib.qelenc_set_enc.restype = ctypes.c_int16
        lib.qelenc_set_enc_ex.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int16)] + \
            [ctypes.c_int32] * 5 + [ctypes.c_float, ctypes.c_int32]
        lib.qelenc_set_enc_ex.restype = ctypes.c_int16
        lib.qelenc_init_frame_encoder.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        lib.qelenc_init_frame_encoder.restype = ctypes.c_int16
        lib.qelenc_enc_frame.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                         ctypes.c_void_p, ctypes.c_int32]
        lib.qelenc_enc_frame.restype = ctypes.c_int16
        lib.qelenc_close_encoder.argtypes = [ctypes.c_void_p]
        lib.qelenc_set_report_path.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.qelenc_get_frame_result.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.qelenc_get_frame_result.restype = ctypes.c_int16
        lib.qelenc_set_codec_options.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.qelenc_set_codec_options.restype = ctypes.c_int16

    def encode(self, frames, codec="H263", quantiser=8, rates=None, fps=15.0, pairing=False, steps=None,
               options=None):
        """Codes (header, bytes) pairs on a fresh context; returns a list of
        (status, coded bytes) with one entry a frame; self.quantisers then
        holds each frame's level quantisers from the library's frame result."""
        lib = self.lib
        ctx = lib.qelenc_context_new()
        assert ctx
        try:
            lib.qelenc_set_report_path(ctx, None)
            if options is not None:
                assert lib.qelenc_set_codec_options(ctx, options.encode()) == 0
            if rates:
                array = (ctypes.c_int16 * len(rates))(*rates)
                assert lib.qelenc_set_enc_ex(ctx, len(rates), array, 0, 0, int(pairing), 0, 0, fps, 0) == 0
            else:
                lib.qelenc_set_enc(ctx, quantiser, 0, int(pairing), 0, 0)
            out_header = BitmapInfoHeader()
            out_header.biCompression = fourcc(codec)
            output = ctypes.create_string_buffer(65536)
            results = []
            self.quantisers = []
            for i, (h, bits) in enumerate(frames):
                if i == 0:
                    assert lib.qelenc_init_frame_encoder(ctx, ctypes.byref(h), ctypes.byref(out_header)) >= 0
                source = ctypes.create_string_buffer(bytes(bits), len(bits))
                output[0] = b"\0"
                out_header.biSizeImage = 0
                step = (0 if i == 0 else 1) if steps is None else steps[i]
                status = lib.qelenc_enc_frame(ctx, ctypes.byref(h), ctypes.byref(out_header), source, output, step)
                results.append((status, output.raw[:out_header.biSizeImage]))
                result = FrameResult()
                result.size = ctypes.sizeof(FrameResult)
                assert lib.qelenc_get_frame_result(ctx, ctypes.byref(result)) == 0
                self.quantisers.append([result.levels[n].quantiser for n in range(result.levelCount)])
            return results
        finally:
            lib.qelenc_close_encoder(ctx)
            lib.qelenc_context_free(ctx)
