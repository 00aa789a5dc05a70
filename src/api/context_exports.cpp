// The context API: the five operations on a context of the host's own, its
// frame results, codec options and last failure. A context is used by one
// thread at a time, so nothing here is locked; the modules shared between
// contexts keep their own lock.
#include <qelenc/context.h>

#include <cstddef>
#include <cstring>

#include "api/context.h"
#include "api/encoder.h"
#include "api/settings.h"
#include "codec/coded_frame.h"

using namespace qelenc;

namespace {

// Every call starts with no failure; one that fails without a reason of its
// own gets the generic one.
void BeginCall(qelenc_context &context) { context.lastError[0] = '\0'; }

// Hands the result back unchanged. A negative one whose message is still empty, as BeginCall left
// it, gets `generic`; a reason already stored by api::Fail wins. Results of 0 and above, a key
// frame among them, leave the message empty.
int16_t EndCall(qelenc_context &context, int16_t result, const char *generic) {
    if (result < 0 && context.lastError[0] == '\0') {
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        return api::Fail(context, result, "%s", generic);
    }
    return result;
}

// The caller's size says which fields its header has; levelCount and what
// comes before it are the least.
bool FitsLeast(const qelenc_frame_result *result) {
    constexpr uint32_t kLeast = offsetof(qelenc_frame_result, levelCount) + sizeof result->levelCount;
    // Null is tested first because the size is read through the pointer; the caller has to fill in
    // `size` before the call.
    return result != nullptr && result->size >= kLeast;
}

// Only the fields within the caller's size; its size stays.
void CopyResult(const qelenc_frame_result &from, qelenc_frame_result *to) {
    // The smaller of both sizes: a caller with a shorter struct gets the leading fields, one with
    // a longer struct keeps its extra bytes untouched.
    const uint32_t copied = to->size < sizeof(qelenc_frame_result) ? to->size : sizeof(qelenc_frame_result);
    // Skipping the first bytes relies on `size` being the first member. The subtraction cannot
    // wrap, since both callers check FitsLeast first.
    std::memcpy(reinterpret_cast<char *>(to) + sizeof to->size, reinterpret_cast<const char *>(&from) + sizeof to->size,
                copied - sizeof to->size);
}

} // namespace

extern "C" {

// Null when memory runs out; otherwise the host owns the context and returns it through
// qelenc_context_free.
QELENC_EXPORT qelenc_context *QELENC_STDCALL qelenc_context_new(void) { return api::NewContext(); }

// Null is accepted. Called from inside one of the context's own module calls it frees nothing and
// cannot report that, so the host still owns the context.
QELENC_EXPORT void QELENC_STDCALL qelenc_context_free(qelenc_context *context) { api::FreeContext(context); }

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_enc(qelenc_context *context, int32_t q, int32_t optionA,
                                                    int32_t framePairing, int32_t optionB, int32_t optionFlag) {
    // Without a context there is nowhere to keep a reason, so the code is all the caller gets.
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    // SetEnc runs as an argument, so it has finished, and stored its own reason if it has one,
    // before EndCall looks at the message.
    return EndCall(*context, api::SetEnc(*context, q, optionA, framePairing, optionB, optionFlag),
                   "the settings were refused");
}

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_enc_ex(qelenc_context *context, int32_t levels,
                                                       const int16_t *rates, int32_t optionExFlag,
                                                       int32_t optionA, int32_t framePairing, int32_t optionB,
                                                       int32_t optionFlag, float frameRate, int32_t type) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    return EndCall(*context,
                   api::SetEncEx(*context, levels, rates, optionExFlag, optionA, framePairing, optionB, optionFlag,
                                 frameRate, type),
                   "the settings were refused: no rates, a frame rate that is not a finite number above 0, a level "
                   "count outside 1 to 12, a rate that is negative or above 2147 kbit/s, or an unknown rate type");
}

// Optional before qelenc_enc_frame, which starts a run itself when none is running or the input's
// size, depth or compression changed. A run already going is ended first, and the output header is
// filled in on the way.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_init_frame_encoder(qelenc_context *context,
                                                               const BITMAPINFOHEADER *inputHeader,
                                                               BITMAPINFOHEADER *outputHeader) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    return EndCall(*context, api::InitFrameEncoder(*context, inputHeader, outputHeader), "the run did not start");
}

// The coded byte count comes back in the output header's biSizeImage, not in the result. The first
// frame of a run is coded with step 0 whatever `frameStep` says.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_enc_frame(qelenc_context *context, const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader, void *sourceBits,
                                                      void *outputBuffer, int32_t frameStep) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    return EndCall(*context, api::EncFrame(*context, inputHeader, outputHeader, sourceBits, outputBuffer, frameStep),
                   "the frame was not coded");
}

// Ends the run but keeps the context allocated; it is refused from inside a module call.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_close_encoder(qelenc_context *context) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    return EndCall(*context, api::CloseEncoder(*context), "the run did not end");
}

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_report_path(qelenc_context *context, const char *path) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    // A null path turns the report off and succeeds; one that is too long leaves the earlier path
    // in force.
    if (!api::SetReportPath(*context, path)) {
        return api::Fail(*context, QELENC_ERR_GENERAL, "the report path is too long");
    }
    return QELENC_OK;
}

// Does not go through BeginCall, so the last failure's message survives this call. After a failed
// frame the result holds its status, as EncFrame clears the record before coding.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_get_frame_result(const qelenc_context *context,
                                                             qelenc_frame_result *result) {
    if (context == nullptr || !FitsLeast(result)) {
        return QELENC_ERR_GENERAL;
    }
    CopyResult(context->frameResult, result);
    return QELENC_OK;
}

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_read_coded_frame(const void *data, uint32_t bytes, int32_t framePairing,
                                                             qelenc_frame_result *result) {
    // Null data passes only together with a count of 0.
    if (!FitsLeast(result) || (data == nullptr && bytes > 0)) {
        return QELENC_ERR_GENERAL;
    }
    // Zeroed first, so a field the reader does not set reaches the caller as 0. The OK below says
    // only that the arguments were usable.
    qelenc_frame_result read{};
    codec::ReadCodedFrame(static_cast<const uint8_t *>(data), bytes, framePairing != 0, nullptr, 0, false, &read);
    CopyResult(read, result);
    return QELENC_OK;
}

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_codec_options(qelenc_context *context, const char *options) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    BeginCall(*context);
    // The text is copied, so the host may release its own string afterwards.
    if (!api::SetCodecOptions(*context, options)) {
        return api::Fail(*context, QELENC_ERR_GENERAL, "out of memory for the codec options");
    }
    return QELENC_OK;
}

// Points into the context: the next call that begins with BeginCall empties it, and freeing the
// context ends it. A null context gets a string literal, so the result is never null.
QELENC_EXPORT const char *QELENC_STDCALL qelenc_last_error(const qelenc_context *context) {
    return context != nullptr ? context->lastError : "";
}

} // extern "C"
