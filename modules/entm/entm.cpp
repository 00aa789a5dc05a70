// ENCTM_32.DLL: a reference multi-level codec module over libavcodec's
// "h263p" encoder. Every level is a picture sequence of its own, coded from
// the same frame at that level's quantiser (a simulcast: each level decodes
// on its own). README.md beside this file gives its contract.
#include <qelenc/codec_module.h>

#include <cstring>
#include <memory>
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
constexpr int kMaxLevels = QELENC_MAX_LEVELS;
constexpr uint8_t kNotCoded = QELENC_LEVEL_SKIPPED;

struct Level {
    modules::PictureCoder coder;
    int64_t stepsSinceCoded = 0;  // frames this level sat out
};

struct Module {
    modules::FrameBuffers buffers;
    std::unique_ptr<Level> levels[kMaxLevels];
    std::vector<uint8_t> frame, level;
};

Module *module = nullptr;

// The level header as rate control writes it. Marker 0 (the fixed-quantiser
// path) asks for one level at the block's quantiser. Otherwise the count is
// the marker without bit 7 (bit 7 clear is the base-rate layout), at most
// 12; quantiser bytes outside 1..31 other than 30 are limited to 1..31.
int ReadHeader(const uint8_t *buffer, const CodecParams &params, uint8_t quantisers[kMaxLevels]) {
    const uint8_t marker = buffer[0];
    if (marker == 0) {
        quantisers[0] = static_cast<uint8_t>(params.quantiser < 1 ? 1 : (params.quantiser > 31 ? 31 : params.quantiser));
        return 1;
    }
    int count = marker & ~QELENC_LEVEL_MARKER_ORDINARY & 0xFF;
    if (count > kMaxLevels) {
        count = kMaxLevels;
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t q = buffer[1 + i];
        quantisers[i] = q == kNotCoded ? kNotCoded : (q < 1 ? 1 : (q > 31 ? 31 : q));
    }
    return count;
}

} // namespace

MODULE_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    delete module;
    module = new Module;
    if (!module->buffers.Supply(params, 0, 0)) {
        return -2;
    }
    // One coder tried at once, so that a refusal shows at the start.
    modules::PictureCoder probe;
    if (!probe.Open(true, params->width, params->height)) {
        return -1;
    }
    module->frame.reserve(kLargestFrame + 64);
    return 0;
}

MODULE_EXPORT uint16_t QELENC_STDCALL ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    if (module == nullptr) {
        return kFailed;
    }
    uint8_t quantisers[kMaxLevels];
    const int count = ReadHeader(outputBuffer, *params, quantisers);
    const bool key = frameStep == 0;
    const int64_t advance = frameStep < 1 ? 1 : frameStep;

    // Under frame pairing a held picture waits in planesB; every coded
    // level codes it in front of the current one.
    const modules::FrameBuffers &b = module->buffers;
    uint64_t held = 0;
    const bool codeHeld = b.NewHeldPicture(*params, &held);

    std::vector<uint8_t> &frame = module->frame;
    frame.clear();
    frame.push_back(static_cast<uint8_t>(count + QELENC_LEVEL_TABLE_BIAS));
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> &data = module->level;
        data.clear();
        if (quantisers[i] != kNotCoded) {
            std::unique_ptr<Level> &level = module->levels[i];
            if (!level) {
                level.reset(new Level);
            }
            if (!level->coder.IsOpen() && !level->coder.Open(true, b.width, b.height)) {
                return kFailed;
            }
            const PlaneSet &current = *params->planesA;
            if (codeHeld && !level->coder.Code(*params->planesB, b.lumaStride, b.chromaStride, quantisers[i], false,
                                               static_cast<int16_t>(params->heldStep), &data)) {
                return kFailed;
            }
            if (!level->coder.Code(current, b.lumaStride, b.chromaStride, quantisers[i], key,
                                   advance + level->stepsSinceCoded, &data)) {
                return kFailed;
            }
            level->stepsSinceCoded = 0;
        } else if (module->levels[i]) {
            module->levels[i]->stepsSinceCoded += advance;
        }
        if (data.size() > 0xFFFF || frame.size() + 2 + data.size() > kLargestFrame) {
            return kFailed;
        }
        frame.push_back(static_cast<uint8_t>(data.size()));
        frame.push_back(static_cast<uint8_t>(data.size() >> 8));
        frame.insert(frame.end(), data.begin(), data.end());
    }
    std::memcpy(outputBuffer, frame.data(), frame.size());
    if (held != 0) {
        module->buffers.heldSeen = held;
    }
    return static_cast<uint16_t>(frame.size());
}

MODULE_EXPORT void QELENC_STDCALL ENC_Finish() {
    delete module;
    module = nullptr;
}
