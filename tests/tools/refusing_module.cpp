// EN263_32.DLL for the host tests: the reference H.263 module behind a door
// that refuses bright pictures. ENC_Frame answers the failure value, at every
// quantiser, for a picture whose luma averages above 200, as a module does
// for a frame that cannot fit in its 65534 bytes; every other call goes
// through to the real module. Built as ENCTM_32.DLL with
// QELENC_PASS_RUN_START, it stands before the multi-level module and passes
// a bright picture that is the first frame of a run, so that the frame the
// host codes again in a new run fits.
#include <cstdio>
#include <cstdlib>

#include "pass_through_module.h"

#if defined(QELENC_PASS_RUN_START)
constexpr int kLumaPad = 0;  // the multi-level module's rows are unpadded
constexpr bool kPassRunStart = true;
#else
constexpr int kLumaPad = 32;  // the H.263 module's padded rows
constexpr bool kPassRunStart = false;
#endif

namespace {

pass_through::RealModule real;
bool runStart = false;  // no frame coded since ENC_Init
bool failedStart = false;

bool Bright(const CodecParams &params) {
    const int stride = params.width + kLumaPad;
    long sum = 0;
    for (int r = 0; r < params.height; ++r) {
        for (int c = 0; c < params.width; ++c) {
            sum += params.planesA->y[r * stride + c];
        }
    }
    return sum > 200L * params.width * params.height;
}

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    runStart = true;
    // A start refused with a code of the test's choosing, and a reason.
    if (const char *code = std::getenv("QELENC_TEST_INIT_RESULT")) {
        failedStart = true;
        return static_cast<int16_t>(std::atoi(code));
    }
    return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    const bool first = runStart;
    runStart = false;
    if (!(kPassRunStart && first) && Bright(*params)) {
        return static_cast<uint16_t>(QELENC_MODULE_FAILED);
    }
    return real.frame(params, outputBuffer, frameStep);
}

MODULE_EXPORT void ENC_Finish() {
    if (real.handle != nullptr) {
        real.Finish();
    }
}

MODULE_EXPORT int16_t ENC_SetOptions(CodecParams *params, const char *options, char *error, int32_t size) {
    return real.Load(QELENC_REAL_MODULE) ? real.setOptions(params, options, error, size) : -1;
}

MODULE_EXPORT int32_t ENC_ErrorText(CodecParams *params, char *text, int32_t size) {
    if (failedStart) {
        failedStart = false;
        return std::snprintf(text, static_cast<size_t>(size), "multiple slices are not supported");
    }
    return real.errorText(params, text, size);
}
