// How many bytes of the host's buffer a frame of the run occupies.
#include "convert/convert.h"

namespace qelenc::convert {

uint32_t SourceFrameBytes(const state::Run &run) {
    const uint32_t pixels = static_cast<uint32_t>(run.width) * static_cast<uint32_t>(run.height);
    if (run.isYv12) {
        // The run keeps only a gap that fits the frame, so this never wraps.
        return static_cast<uint32_t>(static_cast<int32_t>(pixels + pixels / 2) + 8 * run.yv12Extra);
    }
    if (run.isQciy) {
        return pixels + pixels / 2;
    }
    if (run.packedYuvKind != 0 || run.isRgb555 || run.isRgb565) {
        return 2 * pixels;
    }
    if (run.paletteBits != 0) {
        return static_cast<uint32_t>(run.paletteBits) * pixels / 8;
    }
    return 3 * pixels;
}

} // namespace qelenc::convert
