#include "coder.h"

#include <qelenc/codec_module.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "avi.h"
#include "library.h"
#include "messages.h"

namespace qelenc_tool {

namespace {

constexpr size_t kLargestChunk = QELENC_MODULE_LARGEST_FRAME;  // what a module may write
constexpr int kToldRetries = 5;

const char *ModuleName(bool h263) { return h263 ? QELENC_MODULE_H263 : QELENC_MODULE_TMSL; }

} // namespace

std::string StatusMessage(int status, std::string reason, const Options &o) {
    if (reason.empty()) {
        reason = "the library refused to start (status " + std::to_string(status) + ")";
    }
    // Where the module must be, when it is not there.
    const std::string module = ModuleName(o.h263);
    bool complete = false;
    if (status == QELENC_ERR_GENERAL && !ProbeModule(module.c_str(), &complete)) {
        reason += std::string(" (put it ") + ModuleHint() + ")";
    }
    return "cannot encode: " + reason;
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

void ApplyCodecOptions(const Options &o, qelenc_context *context) {
    const std::string options = CodecOptions(o);
    if (context == nullptr) {
        context = HostContext();
    }
    // The variable's text comes first in the options, so a value left set by
    // an earlier session changes what is coded: named once a program (chunks
    // start their coders on threads).
    static std::atomic<bool> told{false};
    const char *inherited = std::getenv(QELENC_CODEC_OPTIONS_VARIABLE);
    if (inherited != nullptr && *inherited != '\0' && !told.exchange(true)) {
        Warn(std::string("the codec module reads ") + QELENC_CODEC_OPTIONS_VARIABLE + "='" + inherited +
             "' from the environment (--preset, --profile and --codec-opts come after it and win on equal keys)");
    }
    qelenc_set_codec_options(context, options.empty() ? nullptr : options.c_str());
}

Coder::Coder(const Options &o, AVRational fps, FrameSink &output, qelenc_context *context)
    : o_(o), fps_(fps), output_(output), context_(context != nullptr ? context : HostContext()), builder_(o.source, o.width, o.height), buffer_(QELENC_OUTPUT_BUFFER_BYTES) {
    quantiser_ = o.quantiser != 0 ? o.quantiser : kDefaultQuantiser;
    fixed_ = o.rates.empty() && o.bits < 0;
    outputHeader_.biCompression = o.h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;
    ApplyCodecOptions(o_, context_);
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
    if (Damaged()) {
        return DropHeld(status);
    }
    // The held picture came in front of its copy: only the first is kept,
    // all of the frame when it holds one picture.
    CodedChunk held, rest;
    SplitHeld(chunk, result_, &held, &rest);
    return Write(held_.slot, held.data.empty() ? WholeChunk(chunk, result_) : held, status, 0, false);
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
    result_ = qelenc_frame_result{};
    result_.size = sizeof result_;
    qelenc_get_frame_result(context_, &result_);
    if (!o_.preview.empty()) {
        preview_ = builder_.PreviewPicture(frame_);
    }
    return status;
}

// A start failure: no retry helps.
bool Coder::Fatal(int status) {
    if (status < 0 && status != QELENC_ERR_ENCODE) {
        fatal_ = status;
        fatalReason_ = qelenc_last_error(context_);
        return true;
    }
    return false;
}

// The quantisers a frame that did not fit is tried at: the next coarser one,
// then the coarsest, then those between. At the coarsest no picture comes
// near the module's 65534 bytes, so a refusal there is not about size and
// the ones between are not tried.
std::vector<int> Coder::RetryQuantisers() const {
    std::vector<int> ladder;
    if (!fixed_) {
        return {0};  // the run's own settings, once
    }
    for (int q = quantiser_ + 1; q <= kLargestQuantiser; ++q) {
        ladder.push_back(q);
    }
    if (ladder.size() > 2) {
        ladder.insert(ladder.begin() + 1, kLargestQuantiser);
        ladder.pop_back();
    }
    return ladder;
}

bool Coder::Retry(SlotPicture &picture) {
    const int from = quantiser_;
    int status = QELENC_ERR_ENCODE;
    int tries = 0;
    bool coarsestRefused = false;
    std::string reason;
    for (int q : RetryQuantisers()) {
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
            if (q == kLargestQuantiser && tries == 2 && from + 2 < kLargestQuantiser) {
                // It fits at the coarsest: the finer ones in between come
                // first, in a run of their own.
                qelenc_close_encoder(context_);
                continue;
            }
            ApplySettings(o_, fps_, quantiser_, context_);
            WarnOfFrame(picture.slot,
                        fixed_ ? "the codec module could not fit it at quantiser " + std::to_string(from) +
                                     "; coded at " + std::to_string(q)
                               : std::string("the codec module failed under rate control; coded again as the "
                                             "first frame of a new run"),
                        false);
            return Deliver(picture, chunk, status, tries);
        }
        // The module's own reason, where it gave one, read before the next
        // call on the context replaces it.
        const char *why = qelenc_last_error(context_);
        reason = why != nullptr ? why : "";
        if (q == kLargestQuantiser) {
            coarsestRefused = true;
            break;
        }
    }
    ApplySettings(o_, fps_, quantiser_, context_);
    const std::string module = ModuleName(o_.h263);
    if (coded_ == 0 && (coarsestRefused || !fixed_ || from == kLargestQuantiser)) {
        // Nothing coded yet, and not for the frame's size: the module refuses
        // every frame, and the run stops rather than write a file of none.
        const std::string options = CodecOptions(o_);
        refusal_ = "the codec module " + module + " refused frame " + std::to_string(picture.slot) +
                   (fixed_ ? " even at quantiser 29, which no frame is too large for"
                           : " twice under rate control, also as the first frame of a new run") +
                   ": it codes no frame" + (reason.empty() ? std::string() : " (" + reason + ")") +
                   (options.empty() ? std::string() : "; the codec options were '" + options + "'");
        return false;
    }
    WarnOfFrame(picture.slot,
                coarsestRefused ? "the codec module refused it even at quantiser 29, so not for its size" +
                                      (reason.empty() ? std::string() : " (" + reason + ")") +
                                      ": dropped (an empty frame keeps the timeline; the next frame is a key frame)"
                : fixed_ ? "the codec module could not fit it at any quantiser up to 29: dropped (an empty frame keeps "
                           "the timeline; the next frame is a key frame)"
                         : "the codec module failed twice under rate control: dropped (an empty frame keeps the "
                           "timeline; the next frame is a key frame)",
                true);
    return Write(picture.slot, CodedChunk{}, status, tries, true);
}

bool Coder::Deliver(SlotPicture &picture, const std::vector<uint8_t> &chunk, int status, int retries) {
    if (o_.pairs && chunk.empty() && retries == 0) {
        // Held for the next frame; a frame held before that came back alone
        // was a skipped frame after all.
        if (holding_ && !Write(held_.slot, CodedChunk{}, 0, 0, false)) {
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
        if (Damaged()) {
            return DropHeld(status) && Write(picture.slot, WholeChunk(chunk, result_), status, retries, false);
        }
        CodedChunk held, current;
        SplitHeld(chunk, result_, &held, &current);
        return Write(held_.slot, held, status, 0, false) && Write(picture.slot, current, status, retries, false);
    }
    return Write(picture.slot, WholeChunk(chunk, result_), status, retries, false);
}

// A frame of a run of several levels without a level table: its levels
// cannot be told apart, nor the held picture taken out of them.
bool Coder::Damaged() const { return result_.levelTable == 0 && !o_.h263 && o_.rates.size() > 1; }

// A frame from the module with no level table to take the held picture
// from: the held frame's slot stays empty, told and counted as dropped.
bool Coder::DropHeld(int status) {
    WarnOfFrame(held_.slot, "the codec module's frame has no level table to take this held frame from; dropped", true);
    return Write(held_.slot, CodedChunk{}, status, 0, true);
}

bool Coder::Write(long slot, const CodedChunk &chunk, int status, int retries, bool dropped) {
    coded_ += chunk.data.empty() ? 0 : 1;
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
