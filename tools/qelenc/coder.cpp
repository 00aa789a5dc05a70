#include "coder.h"

#include <qelenc/codec_module.h>

#include <cstdlib>
#include <utility>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "avi.h"
#include "codec_options.h"
#include "levels.h"
#include "library.h"

namespace qelenc_tool {

namespace {

constexpr size_t kLargestChunk = QELENC_MODULE_LARGEST_FRAME;  // what a module may write
constexpr int kToldRetries = 5;

const char *ModuleName(bool h263) { return h263 ? QELENC_MODULE_H263 : QELENC_MODULE_TMSL; }

// Why a start failed with -1, in words: the module is missing, it is not a
// codec module, or it refused the codec options.
std::string ModuleProblem(const Options &o) {
    const std::string module = ModuleName(o.h263);
    bool complete = false;
    if (!ProbeModule(module.c_str(), &complete)) {
        return "the codec module " + module + " could not be loaded (put it " + ModuleHint() + ")";
    }
    if (!complete) {
        return module + " is not a codec module: it lacks ENC_Init or ENC_Frame";
    }
    const std::string options = CodecOptions(o);
    return options.empty() ? "the library refused the frame (out of memory?)"
                           : "the codec module " + module + " did not start with the codec options '" + options + "'";
}

} // namespace

std::string StatusMessage(int status, const Options &o) {
    switch (status) {
    case QELENC_ERR_GENERAL: return "cannot encode: " + ModuleProblem(o);
    case QELENC_ERR_FORMAT: return std::string("the library does not take the source format ") + SourceFormatName(o.source);
    case QELENC_ERR_TOO_LARGE: return "the frame size is larger than 352x288";
    default:
        return std::string("the codec module ") + ModuleName(o.h263) + " could not start (ENC_Init returned " +
               std::to_string(status) + ")";
    }
}

void ApplySettings(const Options &o, AVRational fps, int quantiser, qelenc_context *context) {
    if (context == nullptr) {
        context = HostContext();
    }
    const int pairs = o.pairs ? 1 : 0;
    if (!o.rates.empty()) {
        const std::vector<int> given = LibraryRates(o);
        std::vector<int16_t> rates(QELENC_MAX_LEVELS, 0);
        for (size_t i = 0; i < given.size(); ++i) {
            rates[i] = static_cast<int16_t>(given[i]);
        }
        const int type =
            o.intraOnly ? QELENC_RATE_KEY_FRAMES : (o.changedOnly ? QELENC_RATE_CHANGED_ONLY : QELENC_RATE_LEVELS);
        qelenc_set_enc_ex(context, static_cast<int32_t>(given.size()), rates.data(), 0, 0, pairs, 0, 0, static_cast<float>(av_q2d(fps)),
                 type);
    } else if (o.bits >= 0) {
        qelenc_set_enc(context, -o.bits, 0, pairs, 0, 0);
    } else {
        qelenc_set_enc(context, quantiser, 0, pairs, 0, 0);
    }
}

void ApplyCodecOptions(const Options &o) {
    const std::string options = CodecOptions(o);
    const char *now = std::getenv(modules::kOptionsVariable);
    if (options.empty() || (now != nullptr && options == now)) {
        return;
    }
#if defined(_WIN32)
    // The C runtime's copy of the environment, which getenv reads, and the
    // process's own, which GetEnvironmentVariable reads.
    _putenv((std::string(modules::kOptionsVariable) + "=" + options).c_str());
    SetEnvironmentVariableA(modules::kOptionsVariable, options.c_str());
#else
    setenv(modules::kOptionsVariable, options.c_str(), 1);
#endif
}

Coder::Coder(const Options &o, AVRational fps, FrameSink &output, qelenc_context *context)
    : o_(o), fps_(fps), output_(output), context_(context != nullptr ? context : HostContext()), builder_(o.source, o.width, o.height), buffer_(QELENC_OUTPUT_BUFFER_BYTES) {
    quantiser_ = o.quantiser != 0 ? o.quantiser : kDefaultQuantiser;
    fixed_ = o.rates.empty() && o.bits < 0;
    outputHeader_.biCompression = o.h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;
    ApplyCodecOptions(o_);
    ApplySettings(o_, fps_, quantiser_, context_);
}

bool Coder::Code(SlotPicture picture, SourceFrame *built, int32_t step) {
    std::swap(frame_, *built);
    prebuilt_ = true;
    std::vector<uint8_t> chunk;
    int status = Call(picture, step, &chunk);
    if (Fatal(status)) {
        return false;
    }
    if (status >= 0) {
        return Deliver(picture, chunk, status, 0);
    }
    std::vector<SlotPicture> lost;
    if (holding_) {
        lost.push_back(std::move(held_));
        holding_ = false;
    }
    lost.push_back(std::move(picture));
    for (SlotPicture &p : lost) {
        if (!Retry(p)) {
            return false;
        }
    }
    return true;
}

bool Coder::Flush() {
    if (!holding_) {
        return true;
    }
    holding_ = false;
    std::vector<uint8_t> chunk;
    const int status = Call(held_, 1, &chunk);
    if (Fatal(status)) {
        return false;
    }
    if (status < 0) {
        return Retry(held_);
    }
    std::vector<uint8_t> first, rest;
    if (o_.h263) {
        SplitPair(chunk, &first, &rest);
        if (first.empty()) {
            first = chunk;
        }
    } else {
        std::vector<std::vector<uint8_t>> levels, firsts;
        if (!SplitChunk(chunk, &levels)) {
            return DropHeld(status);
        }
        for (const std::vector<uint8_t> &data : levels) {
            std::vector<uint8_t> held;
            SplitPair(data, &held, &rest);
            firsts.push_back(held.empty() ? data : held);
        }
        first = JoinChunk(firsts);
    }
    return Write(held_.slot, first, status, 0, false);
}

bool Coder::SavePreview(const std::string &path, std::string *error) const {
    return WritePng(path, preview_, o_.width / 2, o_.height / 2, error);
}

// EncFrame on a fresh copy of the picture, the one built ahead or one built
// here (the preview overwrites the source, and a retry must see the picture
// as it was). A failure returns QELENC_ERR_ENCODE with the library's run
// ended.
int Coder::Call(const SlotPicture &picture, int32_t step, std::vector<uint8_t> *chunk) {
    if (!prebuilt_) {
        builder_.Build(picture.picture, frame_);
    }
    prebuilt_ = false;
    if (!o_.preview.empty()) {
        frame_.header()->biYPelsPerMeter = 1;
    }
    buffer_[0] = o_.stats ? QELENC_REPORT_MARKER : 0;
    outputHeader_.biSizeImage = 0;
    const int status =
        qelenc_enc_frame(context_, frame_.header(), &outputHeader_, frame_.bits.data(), buffer_.data(), step);
    if (status < 0) {
        return status;
    }
    const size_t size = outputHeader_.biSizeImage;
    if (size > kLargestChunk) {
        // More than a module may write: its failure value passed on as a
        // size. The library's run goes on, so end it here.
        qelenc_close_encoder(context_);
        return QELENC_ERR_ENCODE;
    }
    chunk->assign(buffer_.begin(), buffer_.begin() + static_cast<long>(size));
    if (!o_.preview.empty()) {
        preview_ = builder_.PreviewPicture(frame_);
    }
    return status;
}

// A start failure: no retry helps.
bool Coder::Fatal(int status) {
    if (status < 0 && status != QELENC_ERR_ENCODE) {
        fatal_ = status;
        return true;
    }
    return false;
}

bool Coder::Retry(SlotPicture &picture) {
    const int from = quantiser_;
    std::vector<int> attempts;  // the quantisers to try; 0: the run's own settings
    if (fixed_) {
        for (int q = from + 1; q <= kLargestQuantiser; ++q) {
            attempts.push_back(q);
        }
    } else {
        attempts.push_back(0);
    }
    int status = QELENC_ERR_ENCODE;
    int tries = 0;
    for (int q : attempts) {
        // The failed frame ended the library's run, and with it the run's
        // levels: the new run takes the user's settings again.
        ApplySettings(o_, fps_, q != 0 ? q : quantiser_, context_);
        ++tries;
        std::vector<uint8_t> chunk;
        // A frame step of 0: the frame alone, as a key frame.
        status = Call(picture, 0, &chunk);
        if (Fatal(status)) {
            return false;
        }
        if (status >= 0) {
            ApplySettings(o_, fps_, quantiser_, context_);
            WarnOfFrame(picture.slot,
                        fixed_ ? "the codec module could not fit it at quantiser " + std::to_string(from) +
                                     "; coded at " + std::to_string(q)
                               : std::string("the codec module failed under rate control; coded again as the "
                                             "first frame of a new run"),
                        false);
            return Deliver(picture, chunk, status, tries);
        }
    }
    ApplySettings(o_, fps_, quantiser_, context_);
    WarnOfFrame(picture.slot,
                fixed_ ? "the codec module could not fit it at any quantiser up to 29: dropped (an empty frame keeps "
                         "the timeline; the next frame is a key frame)"
                       : "the codec module failed twice under rate control: dropped (an empty frame keeps the "
                         "timeline; the next frame is a key frame)",
                true);
    return Write(picture.slot, {}, status, tries, true);
}

bool Coder::Deliver(SlotPicture &picture, const std::vector<uint8_t> &chunk, int status, int retries) {
    if (o_.pairs && chunk.empty() && retries == 0) {
        // Held for the next frame; a frame held before that came back alone
        // was a skipped frame after all.
        if (holding_ && !Write(held_.slot, {}, 0, 0, false)) {
            return false;
        }
        held_ = std::move(picture);
        holding_ = true;
        return true;
    }
    if (holding_) {
        // The held frame's picture arrives in front of this one; it goes
        // back into the held frame's slot.
        holding_ = false;
        std::vector<uint8_t> first, rest;
        if (o_.h263) {
            SplitPair(chunk, &first, &rest);
        } else {
            std::vector<std::vector<uint8_t>> levels, firsts, rests;
            if (SplitChunk(chunk, &levels)) {
                firsts.resize(levels.size());
                rests.resize(levels.size());
                for (size_t i = 0; i < levels.size(); ++i) {
                    SplitPair(levels[i], &firsts[i], &rests[i]);
                }
                first = JoinChunk(firsts);
                rest = JoinChunk(rests);
            } else {
                return DropHeld(status) && Write(picture.slot, chunk, status, retries, false);
            }
        }
        return Write(held_.slot, first, status, 0, false) && Write(picture.slot, rest, status, retries, false);
    }
    return Write(picture.slot, chunk, status, retries, false);
}

// A frame from the module with no level table to take the held picture
// from: the held frame's slot stays empty, told and counted as dropped.
bool Coder::DropHeld(int status) {
    WarnOfFrame(held_.slot, "the codec module's frame has no level table to take this held frame from; dropped", true);
    return Write(held_.slot, {}, status, 0, true);
}

bool Coder::Write(long slot, const std::vector<uint8_t> &chunk, int status, int retries, bool dropped) {
    return output_.Write(slot, chunk, status, retries, dropped);
}

// Every drop is told; of the frames coded again, the first few.
void Coder::WarnOfFrame(long slot, const std::string &what, bool always) {
    if (!always && told_ >= kToldRetries) {
        return;
    }
    Warn("frame " + std::to_string(slot) + ": " + what);
    if (!always && ++told_ == kToldRetries) {
        Warn("further frames coded again are only counted in the summary");
    }
}

} // namespace qelenc_tool
