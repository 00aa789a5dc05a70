// EN263_32.DLL: a reference H.263 codec module over libavcodec's encoders,
// "h263" for 128x96, 176x144 and 352x288, "h263p" for every other size.
// README.md beside this file gives its contract.
#include <qelenc/codec_module.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/codec_options.h"
#include "../common/module_exports.h"
#include "../common/picture_coder.h"

namespace {

// Codes one H.263 frame per call through a shared picture coder. Start has to succeed first: it
// supplies the frame buffers, reads the options and opens the coder, and CodeFrame fails while the
// coder is not open. CodeFrame gathers coded bytes in frame_, a waiting held picture in front of
// the current one, and copies them to the caller once the whole is known to fit.
constexpr size_t kLargestFrame = QELENC_MODULE_LARGEST_FRAME;
constexpr uint16_t kFailed = QELENC_MODULE_FAILED;
constexpr int16_t kBadOptions = -1;
constexpr int16_t kBadSize = -2;

class H263Coder final : public modules::BlockCoder {
public:
    int16_t Start(CodecParams *params, const char *options, std::string *error) override {
        if (!buffers_.Supply(params, 32, 16)) {
            *error = "no frame buffers for that size";
            return kBadSize;
        }
        const bool read = options != nullptr ? options_.Read(options, error) : options_.ReadEnvironment(error);
        if (!read) {
            return kBadOptions;
        }
        if (!coder_.Open(modules::CodesPlus(*params), params->width, params->height, options_, error)) {
            // A refusal with a text is put down to the options, one without a text to the size.
            if (!error->empty()) {
                return kBadOptions;
            }
            *error = "libavcodec's H.263 encoder does not take the size";
            return kBadSize;
        }
        frame_.reserve(kLargestFrame + 1);
        return 0;
    }

    uint16_t CodeFrame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) override {
        if (!coder_.IsOpen()) {
            return kFailed;
        }
        frame_.clear();
        const bool held = buffers_.NewHeldPicture(*params);
        // The held picture is coded first, with its own step and never as a key frame; a frameStep
        // of 0 asks for a key on the current picture alone.
        if (held &&
            !CodePicture(*params->planesB, params->quantiser, false, static_cast<int16_t>(params->heldStep))) {
            return kFailed;
        }
        // The limit covers both pictures together and is tested before the copy, so outputBuffer
        // is untouched on failure.
        if (!CodePicture(*params->planesA, params->quantiser, frameStep == 0, frameStep) ||
            frame_.size() > kLargestFrame) {
            return kFailed;
        }
        std::memcpy(outputBuffer, frame_.data(), frame_.size());
        // Reached on success alone, so a failed call does not forget the held picture.
        if (held) {
            buffers_.ForgetHeldPicture(*params->planesB);
        }
        return static_cast<uint16_t>(frame_.size());
    }

private:
    bool CodePicture(const PlaneSet &planes, int quantiser, bool key, int64_t advance) {
        const modules::FrameRef picture = pictures_.Convert(planes, buffers_);
        return picture != nullptr && coder_.Code(picture.get(), quantiser, key, advance, &frame_);
    }

    modules::CodecOptions options_;  // before the coder, which reads them
    modules::PictureCoder coder_;
    modules::FrameBuffers buffers_;
    modules::LimitedPictures pictures_;
    std::vector<uint8_t> frame_;
};

} // namespace

namespace modules {

const char kModuleName[] = "EN263_32";

bool CodesPlus(const CodecParams &params) { return params.sizeClass > 2; }

std::unique_ptr<BlockCoder> NewBlockCoder() { return std::unique_ptr<BlockCoder>(new H263Coder); }

} // namespace modules
