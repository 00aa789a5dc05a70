// ENCTM_32.DLL for the host tests: the reference multi-level module, but a
// frame that carries a held picture comes back with its level-size table
// spoilt (first byte 0xFF), as a faulty module might answer; with
// QELENC_TEST_NO_TABLE set, a frame of one level comes back without its
// table at all, as a module that writes none. Every call goes through to
// the real module.
#include <cstdlib>
#include <cstring>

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
    // The table of one level: its count byte and one length.
    constexpr uint16_t kTableBytes = 3;
    if (std::getenv("QELENC_TEST_NO_TABLE") != nullptr && result != QELENC_MODULE_FAILED && result >= kTableBytes &&
        outputBuffer[0] == 1 + QELENC_LEVEL_TABLE_BIAS) {
        std::memmove(outputBuffer, outputBuffer + kTableBytes, result - kTableBytes);
        return static_cast<uint16_t>(result - kTableBytes);
    }
    return result;
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }

PASS_THROUGH_OPTIONAL_ENTRIES(real)
