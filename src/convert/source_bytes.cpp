// How many bytes of the host's buffer a frame of the current run occupies.
#include "api/encoder_state.h"
#include "convert/convert.h"

namespace qelenc::convert {

uint32_t SourceFrameBytes() {
    const api::EncoderState &s = api::encoderState;
    const uint32_t pixels = static_cast<uint32_t>(s.width) * static_cast<uint32_t>(s.height);
    if (s.isYv12) {
        // The run keeps only a gap that fits the frame, so this never wraps.
        return static_cast<uint32_t>(static_cast<int32_t>(pixels + pixels / 2) + 8 * s.yv12Extra);
    }
    if (s.isQciy) {
        return pixels + pixels / 2;
    }
    if (s.packedYuvKind != 0 || s.isRgb555 || s.isRgb565) {
        return 2 * pixels;
    }
    if (s.paletteBits != 0) {
        return static_cast<uint32_t>(s.paletteBits) * pixels / 8;
    }
    return 3 * pixels;
}

} // namespace qelenc::convert
