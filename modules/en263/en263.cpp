// EN263_32.DLL: a reference H.263 codec module over libavcodec's encoders,
// "h263" for 128x96, 176x144 and 352x288, "h263p" for every other size.
// README.md beside this file gives its contract.
#include <qelenc/codec_module.h>

#include <cstring>
#include <vector>

#include "../common/picture_coder.h"

// Windows exports the entry points by plain name through module.def alone.
#if defined(_WIN32)
#define MODULE_EXPORT extern "C"
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr size_t kLargestFrame = QELENC_MODULE_LARGEST_FRAME;
constexpr uint16_t kFailed = QELENC_MODULE_FAILED;

struct Module {
    modules::PictureCoder coder;
    modules::FrameBuffers buffers;
    std::vector<uint8_t> frame;
};

Module *module = nullptr;

} // namespace

MODULE_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    delete module;
    module = new Module;
    if (!module->buffers.Supply(params, 32, 16) ||
        !module->coder.Open(params->sizeClass > 2, params->width, params->height)) {
        return -2;
    }
    module->frame.reserve(kLargestFrame + 1);
    return 0;
}

MODULE_EXPORT uint16_t QELENC_STDCALL ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    if (module == nullptr || !module->coder.IsOpen()) {
        return kFailed;
    }
    const modules::FrameBuffers &b = module->buffers;
    module->frame.clear();
    uint64_t held = 0;
    if (b.NewHeldPicture(*params, &held) &&
        !module->coder.Code(*params->planesB, b.lumaStride, b.chromaStride, params->quantiser, false,
                            static_cast<int16_t>(params->heldStep), &module->frame)) {
        return kFailed;
    }
    if (!module->coder.Code(*params->planesA, b.lumaStride, b.chromaStride, params->quantiser, frameStep == 0,
                            frameStep, &module->frame) ||
        module->frame.size() > kLargestFrame) {
        return kFailed;
    }
    std::memcpy(outputBuffer, module->frame.data(), module->frame.size());
    if (held != 0) {
        module->buffers.heldSeen = held;
    }
    return static_cast<uint16_t>(module->frame.size());
}

MODULE_EXPORT void QELENC_STDCALL ENC_Finish() {
    delete module;
    module = nullptr;
}
