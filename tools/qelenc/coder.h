// Hands pictures to the library and the coded frames to the output. A frame
// that fails ends the library's run; it is coded again in a new run (whose
// first frame is a key frame) with the user's settings, at the next coarser
// quantisers up to 29 under a fixed quantiser, once under rate control, and
// dropped as an empty frame when nothing fits. A frame refused even at the
// coarsest quantiser is not refused for its size: no finer one is tried,
// and when no frame has been coded yet the run stops. Under frame pairing the held
// frame goes with the run that failed, so it is coded again first.
#pragma once

#include <qelenc/context.h>
#include <qelenc/encoder.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "coded_chunk.h"
#include "options.h"
#include "run_output.h"
#include "source.h"

namespace qelenc_tool {

// One picture in the output's timeline.
struct SlotPicture {
    Picture picture;
    long slot = 0;
};

// The settings of the run by SetEnc or SetEncEx on `context` (null: the
// host's own); `quantiser` stands in for the user's under a fixed quantiser.
void ApplySettings(const Options &o, AVRational fps, int quantiser, qelenc_context *context = nullptr);

// The codec options of `context` (null: the host's own) from CodecOptions:
// the module gets them at the start of each of its runs; none when the text
// is empty. Each chunk's context has its own, so threads share nothing.
void ApplyCodecOptions(const Options &o, qelenc_context *context = nullptr);

// What a failed start means, in words: the library's reason for it (its
// last error then).
std::string StatusMessage(int status, std::string reason, const Options &o);

class Coder {
public:
    // Codes through `context` (null: the host's own context).
    Coder(const Options &o, AVRational fps, FrameSink &output, qelenc_context *context = nullptr);

    // Codes one output frame with EncFrame's frame step, from `built`, its
    // source frame (whose buffers come back in its place); false on an
    // error that ends the run (the module cannot start, the output cannot
    // be written).
    bool Code(SlotPicture picture, SourceFrame *built, int32_t step);

    // Codes the held frame of frame pairing at the end: the library codes
    // it together with the next frame, so its picture goes in once more and
    // only the first picture that comes back is kept.
    bool Flush();

    int FatalStatus() const { return fatal_; }
    // The library's reason for the start failure of FatalStatus.
    const std::string &FatalReason() const { return fatalReason_; }
    // Why the run stopped when the module refuses every frame; else empty.
    const std::string &Refusal() const { return refusal_; }
    bool HasPreview() const { return !preview_.empty(); }
    const std::vector<uint8_t> &Preview() const { return preview_; }
    bool SavePreview(const std::string &path, std::string *error) const;

private:
    int Call(const SlotPicture &picture, int32_t step, std::vector<uint8_t> *chunk);
    bool Fatal(int status);
    std::vector<int> RetryQuantisers() const;
    bool Retry(SlotPicture &picture);
    bool Deliver(SlotPicture &picture, const std::vector<uint8_t> &chunk, int status, int retries);
    bool Damaged() const;
    bool DropHeld(int status);
    bool Write(long slot, const CodedChunk &chunk, int status, int retries, bool dropped);
    void WarnOfFrame(long slot, const std::string &what, bool always);

    const Options &o_;
    AVRational fps_;
    FrameSink &output_;
    qelenc_context *context_;
    FrameBuilder builder_;
    SourceFrame frame_;
    bool prebuilt_ = false;  // frame_ holds the next call's picture, built
    std::vector<uint8_t> buffer_;
    BITMAPINFOHEADER outputHeader_{};
    qelenc_frame_result result_{};  // the last call's, from the library
    int quantiser_ = kDefaultQuantiser;
    bool fixed_ = true;
    bool holding_ = false;
    SlotPicture held_;
    std::vector<uint8_t> preview_;
    int fatal_ = 0;
    std::string fatalReason_;
    std::string refusal_;
    long coded_ = 0;  // frames written with data
    int told_ = 0;
};

} // namespace qelenc_tool
