// The context API: the five operations on a context of the host's own. A
// context is used by one thread at a time, so nothing here is locked; the
// modules shared between contexts keep their own lock.
#include <qelenc/context.h>

#include "api/context.h"
#include "api/encoder.h"
#include "api/settings.h"

using namespace qelenc;

extern "C" {

QELENC_EXPORT qelenc_context *QELENC_STDCALL qelenc_context_new(void) { return api::NewContext(); }

// Null does nothing. Called from inside one of this context's own module calls, it also returns
// without freeing, so the context stays allocated until a later call.
QELENC_EXPORT void QELENC_STDCALL qelenc_context_free(qelenc_context *context) { api::FreeContext(context); }

// Null is refused here because the api functions take a reference and cannot test for it
// themselves.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_enc(qelenc_context *context, int32_t q, int32_t optionA,
                                                    int32_t framePairing, int32_t optionB, int32_t optionFlag) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    return api::SetEnc(*context, q, optionA, framePairing, optionB, optionFlag);
}

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_enc_ex(qelenc_context *context, int32_t levels,
                                                       const int16_t *rates, int32_t optionExFlag,
                                                       int32_t optionA, int32_t framePairing, int32_t optionB,
                                                       int32_t optionFlag, float frameRate, int32_t type) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    return api::SetEncEx(*context, levels, rates, optionExFlag, optionA, framePairing, optionB, optionFlag,
                         frameRate, type);
}

// Ends a run already in progress before checking the new size. Width and height must be positive
// multiples of 16: 360x288 gives QELENC_ERR_GENERAL (360 & 15 is 8), while 368x288 passes that
// test and gives QELENC_ERR_TOO_LARGE.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_init_frame_encoder(qelenc_context *context,
                                                               const BITMAPINFOHEADER *inputHeader,
                                                               BITMAPINFOHEADER *outputHeader) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    return api::InitFrameEncoder(*context, inputHeader, outputHeader);
}

// Starts a run itself when none is initialised or when the header's size, bit count or compression
// differs from the run's. On success the coded length is in outputHeader->biSizeImage, and the
// result tells a key frame from an ordinary one.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_enc_frame(qelenc_context *context, const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader, void *sourceBits,
                                                      void *outputBuffer, int32_t frameStep) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    return api::EncFrame(*context, inputHeader, outputHeader, sourceBits, outputBuffer, frameStep);
}

// Ends the run but keeps the context, which still needs qelenc_context_free.
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_close_encoder(qelenc_context *context) {
    if (context == nullptr) {
        return QELENC_ERR_GENERAL;
    }
    return api::CloseEncoder(*context);
}

QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_report_path(qelenc_context *context, const char *path) {
    // A null path succeeds and turns the report off. A path that does not fit with its terminator
    // fails and leaves the earlier setting in place.
    if (context == nullptr || !api::SetReportPath(*context, path)) {
        return QELENC_ERR_GENERAL;
    }
    return QELENC_OK;
}

} // extern "C"
