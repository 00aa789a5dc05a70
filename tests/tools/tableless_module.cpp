// ENCTM_32.DLL for the host tests: the reference multi-level module, but a
// frame that carries a held picture comes back with its level-size table
// spoilt (first byte 0xFF), as a faulty module might answer. Every call goes
// through to the real module.
#include "pass_through_module.h"

namespace {

pass_through::RealModule real;

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) { return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1; }

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    const uint16_t result = real.frame(params, outputBuffer, frameStep);
    // A coded frame under pairing whose step covers a held frame as well.
    if (result != QELENC_MODULE_FAILED && result > 0 && params->framePairing != 0 && params->frameStep > frameStep) {
        outputBuffer[0] = 0xFF;
    }
    return result;
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }
