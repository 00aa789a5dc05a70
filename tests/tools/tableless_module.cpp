// ENCTM_32.DLL for the host tests: the reference multi-level module, but a
// frame that carries a held picture comes back with its level-size table
// spoilt (first byte 0xFF), as a faulty module might answer. Every call goes
// through to the real module, loaded by its full path.
#include <qelenc/codec_module.h>

#include <dlfcn.h>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void *real = nullptr;
ENC_InitProc realInit = nullptr;
ENC_FrameProc realFrame = nullptr;
ENC_FinishProc realFinish = nullptr;

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    if (real == nullptr) {
        real = dlopen(QELENC_REAL_ENCTM, RTLD_NOW | RTLD_LOCAL);
        if (real == nullptr) {
            return -1;
        }
        realInit = reinterpret_cast<ENC_InitProc>(dlsym(real, "ENC_Init"));
        realFrame = reinterpret_cast<ENC_FrameProc>(dlsym(real, "ENC_Frame"));
        realFinish = reinterpret_cast<ENC_FinishProc>(dlsym(real, "ENC_Finish"));
    }
    return realInit(params);
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    const uint16_t result = realFrame(params, outputBuffer, frameStep);
    // A coded frame under pairing whose step covers a held frame as well.
    if (result != QELENC_MODULE_FAILED && result > 0 && params->framePairing != 0 && params->frameStep > frameStep) {
        outputBuffer[0] = 0xFF;
    }
    return result;
}

// The real module goes too: it bears the same file name.
MODULE_EXPORT void ENC_Finish() {
    realFinish();
    dlclose(real);
    real = nullptr;
}
