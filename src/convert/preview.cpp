// The half-size 24-bit preview of the converted planes, written over the
// start of the host's source buffer.
#include "convert/convert.h"
#include "convert/kernels.h"
#include "convert/tables.h"
#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

// Preview rows that fit in the host's frame: all of them, except for
// palettised sources below 6 bits per pixel, whose frame (bits * width *
// height / 8 bytes) is smaller than the 0.75 * width * height of a preview.
int PreviewRows(const FrameDescription &f) {
    if (f.paletteBits > 0 && f.paletteBits < 6 && f.halfWidth > 0) {
        int frameBytes = f.paletteBits * f.width * f.height / 8;
        int rows = frameBytes / (3 * f.halfWidth);
        return rows < f.halfHeight ? rows : f.halfHeight;
    }
    return f.halfHeight;
}

void WritePreviewTable(const FrameDescription &f, uint8_t *buffer, int rows) {
    const ConversionTables &t = *f.tables;
    const int lumaStride = f.lumaStride;
    const int chromaStride = f.chromaStride;
    const int halfWidth = f.halfWidth;
    const uint8_t *yRow = f.planes.y;
    const uint8_t *uRow = f.planes.u;
    const uint8_t *vRow = f.planes.v;
    uint8_t *out = buffer;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < halfWidth; ++j) {
            int y = yRow[2 * j];
            const UToRgb &u = UToRgbAt(t, uRow[j]);
            const VToRgb &v = VToRgbAt(t, vRow[j]);
            out[0] = Clamp(t, y + u.bFromU);
            out[1] = Clamp(t, y + u.gFromU + v.gFromV);
            out[2] = Clamp(t, y + v.rFromV);
            out += 3;
        }
        yRow += 2 * lumaStride;
        uRow += chromaStride;
        vRow += chromaStride;
    }
}

} // namespace

int PreviewBytes(const FrameDescription &frame) { return 3 * frame.halfWidth * PreviewRows(frame); }

void WritePreview(const FrameDescription &frame, uint8_t *buffer) {
    CurrentKernels().preview(frame, buffer, PreviewRows(frame));
}

void InitPreviewKernels(Kernels &k, unsigned features) {
    k.preview = WritePreviewTable;
#if defined(QELENC_SSE_KERNELS)
    if (!(features & platform::kCpuSsse3)) {
        return;
    }
    k.preview = WritePreviewSsse3;
#endif
}

} // namespace qelenc::convert
