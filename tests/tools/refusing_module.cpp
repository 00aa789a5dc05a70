// EN263_32.DLL for the host tests: the reference H.263 module behind a door
// that refuses bright pictures. ENC_Frame answers the failure value, at every
// quantiser, for a picture whose luma averages above 200, as a module does
// for a frame that cannot fit in its 65534 bytes; every other call goes
// through to the real module.
#include "pass_through_module.h"

namespace {

pass_through::RealModule real;

bool Bright(const CodecParams &params) {
    const int stride = params.width + 32;  // the H.263 module's padded rows
    long sum = 0;
    for (int r = 0; r < params.height; ++r) {
        for (int c = 0; c < params.width; ++c) {
            sum += params.planesA->y[r * stride + c];
        }
    }
    return sum > 200L * params.width * params.height;
}

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) { return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1; }

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    if (Bright(*params)) {
        return static_cast<uint16_t>(QELENC_MODULE_FAILED);
    }
    return real.frame(params, outputBuffer, frameStep);
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }
