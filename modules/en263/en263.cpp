// EN263_32.DLL: a reference H.263 codec module over libavcodec's encoders,
// "h263" for 128x96, 176x144 and 352x288, "h263p" for every other size.
// README.md beside this file gives its contract and its results.
#include <qelenc/codec_module.h>

#include <cstring>
#include <vector>

#include "../common/picture_coder.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kLargestFrame = 65534;
constexpr uint16_t kFailed = 0xFFFF;

struct FrameBuffer {
    std::vector<uint8_t> bytes;
    PlaneSet planes{};
};

struct Module {
    modules::PictureCoder coder;
    int width = 0, height = 0;
    FrameBuffer bufferA, bufferB;
    // The picture of planesB as last seen: a held frame is a new picture
    // there, coded once, in front of the frame that follows it.
    uint64_t heldSeen = 0;
    std::vector<uint8_t> frame;
};

Module *module = nullptr;

int LumaStride() { return module->width + 32; }
int ChromaStride() { return module->width / 2 + 16; }

// A frame buffer with the padded rows of the H.263 module.
void Allocate(FrameBuffer &buffer) {
    const size_t luma = static_cast<size_t>(LumaStride()) * module->height;
    const size_t chroma = static_cast<size_t>(ChromaStride()) * (module->height / 2);
    buffer.bytes.assign(luma + 2 * chroma, 0);
    buffer.planes.y = buffer.bytes.data();
    buffer.planes.u = buffer.planes.y + luma;
    buffer.planes.v = buffer.planes.u + chroma;
}

uint64_t Hash(const PlaneSet &planes) {
    return modules::HashPicture(planes, module->width, module->height, LumaStride(), ChromaStride());
}

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    delete module;
    module = new Module;
    module->width = params->width;
    module->height = params->height;
    if (module->width <= 0 || module->height <= 0 || module->width % 16 != 0 || module->height % 16 != 0) {
        return -2;
    }
    if (!module->coder.Open(params->sizeClass > 2, module->width, module->height)) {
        return -2;
    }
    Allocate(module->bufferA);
    Allocate(module->bufferB);
    *params->planesA = module->bufferA.planes;
    *params->planesB = module->bufferB.planes;
    module->heldSeen = Hash(module->bufferB.planes);
    module->frame.reserve(kLargestFrame + 1);
    return 0;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    if (module == nullptr || !module->coder.IsOpen()) {
        return kFailed;
    }
    module->frame.clear();
    uint64_t held = 0;
    if (params->framePairing != 0 && params->planesB != nullptr) {
        held = Hash(*params->planesB);
        if (held != module->heldSeen &&
            !module->coder.Code(*params->planesB, LumaStride(), ChromaStride(), params->quantiser, false,
                                static_cast<int16_t>(params->heldStep), &module->frame)) {
            return kFailed;
        }
    }
    if (!module->coder.Code(*params->planesA, LumaStride(), ChromaStride(), params->quantiser, frameStep == 0,
                            frameStep, &module->frame) ||
        module->frame.size() > kLargestFrame) {
        return kFailed;
    }
    std::memcpy(outputBuffer, module->frame.data(), module->frame.size());
    if (held != 0) {
        module->heldSeen = held;
    }
    return static_cast<uint16_t>(module->frame.size());
}

MODULE_EXPORT void ENC_Finish() {
    delete module;
    module = nullptr;
}
