// ENCTM_32.DLL: a reference multi-level codec module over libavcodec's
// "h263p" encoder. Every level is a picture sequence of its own, coded from
// the same frame at that level's quantiser (a simulcast: each level decodes
// on its own). README.md beside this file gives its contract.
#include <qelenc/codec_module.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/codec_options.h"
#include "../common/module_exports.h"
#include "../common/picture_coder.h"

namespace {

constexpr size_t kLargestFrame = QELENC_MODULE_LARGEST_FRAME;
constexpr uint16_t kFailed = QELENC_MODULE_FAILED;
constexpr int kMaxLevels = QELENC_MAX_LEVELS;
constexpr uint8_t kNotCoded = QELENC_LEVEL_SKIPPED;
constexpr int16_t kRefused = -1;
constexpr int16_t kBadSize = -2;

struct Level {
    modules::PictureCoder coder;
    int64_t stepsSinceCoded = 0;  // frames this level sat out
};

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

class MultiLevelCoder final : public modules::BlockCoder {
public:
    int16_t Start(CodecParams *params, const char *options, std::string *error) override {
        if (!buffers_.Supply(params, 0, 0)) {
            *error = "no frame buffers for that size";
            return kBadSize;
        }
        // One coder tried at once, so that a refusal shows at the start.
        modules::PictureCoder probe;
        const bool read = options != nullptr ? options_.Read(options, error) : options_.ReadEnvironment(error);
        if (!read || !probe.Open(true, params->width, params->height, options_, error)) {
            if (error->empty()) {
                *error = "libavcodec's H.263+ encoder does not take the size";
            }
            return kRefused;
        }
        frame_.reserve(kLargestFrame + 64);
        started_ = true;
        return 0;
    }

    uint16_t CodeFrame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) override {
        // A refused start leaves nothing to code with.
        if (!started_) {
            return kFailed;
        }
        uint8_t quantisers[kMaxLevels];
        const int count = ReadHeader(outputBuffer, *params, quantisers);
        const bool key = frameStep == 0;
        const int64_t advance = frameStep < 1 ? 1 : frameStep;

        // Both pictures are brought to limited range once, for every level.
        // Under frame pairing a held picture waits in planesB; every coded
        // level codes it in front of the current one.
        const modules::FrameBuffers &b = buffers_;
        const bool held = b.NewHeldPicture(*params);
        modules::FrameRef heldPicture;
        if (held &&
            (heldPicture = pictures_.Convert(*params->planesB, b)) == nullptr) {
            return kFailed;
        }
        modules::FrameRef current;
        if (CodesAnyLevel(quantisers, count) &&
            (current = pictures_.Convert(*params->planesA, b)) == nullptr) {
            return kFailed;
        }

        frame_.clear();
        frame_.push_back(static_cast<uint8_t>(count + QELENC_LEVEL_TABLE_BIAS));
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> &data = level_;
            data.clear();
            if (quantisers[i] != kNotCoded) {
                std::unique_ptr<Level> &level = levels_[i];
                if (!level) {
                    level.reset(new Level);
                }
                std::string unused;  // options were checked at the start
                if (!level->coder.IsOpen() && !level->coder.Open(true, b.width, b.height, options_, &unused)) {
                    return kFailed;
                }
                if (heldPicture && !level->coder.Code(heldPicture.get(), quantisers[i], false,
                                                      static_cast<int16_t>(params->heldStep), &data)) {
                    return kFailed;
                }
                if (!level->coder.Code(current.get(), quantisers[i], key, advance + level->stepsSinceCoded, &data)) {
                    return kFailed;
                }
                level->stepsSinceCoded = 0;
            } else if (levels_[i]) {
                levels_[i]->stepsSinceCoded += advance;
            }
            if (data.size() > 0xFFFF || frame_.size() + 2 + data.size() > kLargestFrame) {
                return kFailed;
            }
            frame_.push_back(static_cast<uint8_t>(data.size()));
            frame_.push_back(static_cast<uint8_t>(data.size() >> 8));
            frame_.insert(frame_.end(), data.begin(), data.end());
        }
        std::memcpy(outputBuffer, frame_.data(), frame_.size());
        if (held) {
            buffers_.ForgetHeldPicture(*params->planesB);
        }
        return static_cast<uint16_t>(frame_.size());
    }

private:
    static bool CodesAnyLevel(const uint8_t quantisers[], int count) {
        for (int i = 0; i < count; ++i) {
            if (quantisers[i] != kNotCoded) {
                return true;
            }
        }
        return false;
    }

    modules::CodecOptions options_;  // before the coders, which read them
    modules::FrameBuffers buffers_;
    modules::LimitedPictures pictures_;
    std::unique_ptr<Level> levels_[kMaxLevels];
    std::vector<uint8_t> frame_, level_;
    bool started_ = false;
};

} // namespace

namespace modules {

const char kModuleName[] = "ENCTM_32";

bool CodesPlus(const CodecParams &) { return true; }

std::unique_ptr<BlockCoder> NewBlockCoder() { return std::unique_ptr<BlockCoder>(new MultiLevelCoder); }

} // namespace modules
