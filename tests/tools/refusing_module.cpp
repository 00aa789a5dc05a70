// EN263_32.DLL for the host tests: the reference H.263 module behind a door
// that refuses bright pictures. ENC_Frame answers the failure value, at every
// quantiser, for a picture whose luma averages above 200, as a module does
// for a frame that cannot fit in its 65534 bytes; every other call goes
// through to the real module, loaded by its full path.
#include <qelenc/codec_module.h>

#include <dlfcn.h>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void *real = nullptr;
ENC_InitProc realInit = nullptr;
ENC_FrameProc realFrame = nullptr;
ENC_FinishProc realFinish = nullptr;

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

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    if (real == nullptr) {
        real = dlopen(QELENC_REAL_EN263, RTLD_NOW | RTLD_LOCAL);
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
    if (Bright(*params)) {
        return static_cast<uint16_t>(QELENC_MODULE_FAILED);
    }
    return realFrame(params, outputBuffer, frameStep);
}

// The real module goes too: it bears the same file name, so while it stays
// loaded the library's next load by that name would find it instead.
MODULE_EXPORT void ENC_Finish() {
    realFinish();
    dlclose(real);
    real = nullptr;
}
