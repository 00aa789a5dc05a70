// The half-size 24-bit preview of the converted planes, written over the
// start of the host's source buffer.
#include "state/encoder_state.h"
#include "convert/convert.h"
#include "convert/path.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

namespace {

// Preview rows that fit in the host's frame: all of them, except for
// palettised sources below 6 bits per pixel, whose frame (bits * width *
// height / 8 bytes) is smaller than the 0.75 * width * height of a preview.
int PreviewRows() {
    const state::Run &run = state::run;
    if (run.paletteBits > 0 && run.paletteBits < 6 && run.halfWidth > 0) {
        int frameBytes = run.paletteBits * run.width * run.height / 8;
        int rows = frameBytes / (3 * run.halfWidth);
        return rows < run.halfHeight ? rows : run.halfHeight;
    }
    return run.halfHeight;
}

} // namespace

int PreviewBytes() { return 3 * state::run.halfWidth * PreviewRows(); }

void WritePreview(uint8_t *buffer) {
    const state::Run &run = state::run;
    const state::Frame &frame = state::frame;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const int rows = PreviewRows();
    if (UseSsse3()) {
        WritePreviewSsse3(buffer, rows);
        return;
    }

    const uint8_t *yRow = frame.currentPlanes->y;
    const uint8_t *uRow = frame.currentPlanes->u;
    const uint8_t *vRow = frame.currentPlanes->v;
    uint8_t *out = buffer;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < run.halfWidth; ++j) {
            int y = yRow[2 * j];
            const UToRgb &u = UToRgbAt(uRow[j]);
            const VToRgb &v = VToRgbAt(vRow[j]);
            out[0] = Clamp(y + u.bFromU);
            out[1] = Clamp(y + u.gFromU + v.gFromV);
            out[2] = Clamp(y + v.rFromV);
            out += 3;
        }
        yRow += 2 * lumaStride;
        uRow += chromaStride;
        vRow += chromaStride;
    }
}

} // namespace qelenc::convert
