// InitFrameEncoder, EncFrame and CloseEncoder on one encoder context: what
// the process-wide exports and the context API both run.
#pragma once

#include <qelenc/encoder.h>

#include <cstdint>

struct qelenc_context;

namespace qelenc::api {

int16_t InitFrameEncoder(qelenc_context &context, const BITMAPINFOHEADER *inputHeader,
                         BITMAPINFOHEADER *outputHeader);
int16_t EncFrame(qelenc_context &context, const BITMAPINFOHEADER *inputHeader, BITMAPINFOHEADER *outputHeader,
                 void *sourceBits, void *outputBuffer, int32_t frameStep);
int16_t CloseEncoder(qelenc_context &context);

} // namespace qelenc::api
