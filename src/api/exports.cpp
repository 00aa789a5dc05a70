// The five process-wide exports: each runs on the default context under one
// lock for its whole call, so calls from several threads run one after the
// other. The lock is recursive: a module calling back on the thread that
// holds it gets the usual answers (InitFrameEncoder, EncFrame and
// CloseEncoder refused, SetEnc and SetEncEx working), never a deadlock.
#include <qelenc/encoder.h>

#include <mutex>

#include "api/context.h"
#include "api/encoder.h"
#include "api/settings.h"

using namespace qelenc;

namespace {

std::recursive_mutex exportLock;

using Hold = std::lock_guard<std::recursive_mutex>;

} // namespace

extern "C" {

QELENC_EXPORT int16_t QELENC_STDCALL InitFrameEncoder(const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader) {
    const Hold hold(exportLock);
    return api::InitFrameEncoder(api::DefaultContext(), inputHeader, outputHeader);
}

QELENC_EXPORT int16_t QELENC_STDCALL EncFrame(const BITMAPINFOHEADER *inputHeader,
                                              BITMAPINFOHEADER *outputHeader, void *sourceBits,
                                              void *outputBuffer, int32_t frameStep) {
    const Hold hold(exportLock);
    return api::EncFrame(api::DefaultContext(), inputHeader, outputHeader, sourceBits, outputBuffer, frameStep);
}

QELENC_EXPORT int16_t QELENC_STDCALL CloseEncoder(void) {
    const Hold hold(exportLock);
    return api::CloseEncoder(api::DefaultContext());
}

QELENC_EXPORT int16_t QELENC_STDCALL SetEnc(int32_t q, int32_t optionA, int32_t framePairing, int32_t optionB,
                                            int32_t optionFlag) {
    const Hold hold(exportLock);
    return api::SetEnc(api::DefaultContext(), q, optionA, framePairing, optionB, optionFlag);
}

QELENC_EXPORT int16_t QELENC_STDCALL SetEncEx(int32_t levels, const int16_t *rates, int32_t optionExFlag,
                                              int32_t optionA, int32_t framePairing, int32_t optionB,
                                              int32_t optionFlag, float frameRate, int32_t type) {
    const Hold hold(exportLock);
    return api::SetEncEx(api::DefaultContext(), levels, rates, optionExFlag, optionA, framePairing, optionB,
                         optionFlag, frameRate, type);
}

} // extern "C"
