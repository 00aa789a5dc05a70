// The five exported entry points.
#include <qelenc/encoder.h>

#include "api/encoder_state.h"
#include "api/run.h"
#include "api/settings.h"
#include "codec/encode_pass.h"
#include "codec/static_frame.h"
#include "platform/platform.h"
#include "ratecontrol/rate_control.h"

using namespace qelenc;

namespace {

void WriteOutputHeader(const BITMAPINFOHEADER *inputHeader, BITMAPINFOHEADER *outputHeader) {
    outputHeader->biSize = 40;
    outputHeader->biWidth = inputHeader->biWidth;
    outputHeader->biHeight = inputHeader->biHeight;
    outputHeader->biPlanes = 1;
    outputHeader->biBitCount = 24;
    outputHeader->biSizeImage = 0;
    outputHeader->biXPelsPerMeter = 0;
    outputHeader->biYPelsPerMeter = 0;
    outputHeader->biClrUsed = 0;
    outputHeader->biClrImportant = 0;
}

} // namespace

extern "C" {

QELENC_EXPORT int16_t QELENC_STDCALL InitFrameEncoder(const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader) {
    api::EncoderState &s = api::encoderState;

    if (s.initialised == 1) {
        api::EndRun();
    }
    s.width = static_cast<int16_t>(inputHeader->biWidth);
    s.height = static_cast<int16_t>(inputHeader->biHeight);
    // A zero or negative (top-down) size is refused with the other size
    // faults: no conversion handles it.
    if ((s.width & 15) != 0 || (s.height & 15) != 0 || s.width <= 0 || s.height <= 0) {
        return QELENC_ERR_GENERAL;
    }
    if (s.width > 352 || s.height > 288) {
        return QELENC_ERR_TOO_LARGE;
    }

    s.outputCompression = outputHeader->biCompression;
    WriteOutputHeader(inputHeader, outputHeader);

    s.paletteBits = 0;
    s.isYv12 = 0;
    s.packedYuvKind = 0;
    s.isRgb555 = 0;
    s.isRgb565 = 0;
    s.isQciy = 0;
    if (!api::ClassifySource(inputHeader)) {
        return QELENC_ERR_FORMAT;
    }
    if (s.packedYuvKind != 0) {
        outputHeader->biXPelsPerMeter = 1;
    }
    if (s.isYv12) {
        s.yv12Extra = static_cast<int16_t>(static_cast<int16_t>(inputHeader->biXPelsPerMeter) - 2);
        outputHeader->biXPelsPerMeter = 2;
    }

    s.lastCompression = static_cast<int32_t>(inputHeader->biCompression);
    s.lastBitCount = inputHeader->biBitCount;
    return api::StartRun(inputHeader);
}

QELENC_EXPORT int16_t QELENC_STDCALL EncFrame(const BITMAPINFOHEADER *inputHeader,
                                              BITMAPINFOHEADER *outputHeader, void *sourceBits,
                                              void *outputBuffer, int32_t frameStep) {
    api::EncoderState &s = api::encoderState;
    uint8_t *source = static_cast<uint8_t *>(sourceBits);
    uint8_t *output = static_cast<uint8_t *>(outputBuffer);

    s.statsMarker = output[0];

    int16_t startResult = 0;
    if (s.initialised == 0 || inputHeader->biWidth != s.width || inputHeader->biHeight != s.height ||
        inputHeader->biBitCount != s.lastBitCount ||
        static_cast<int32_t>(inputHeader->biCompression) != s.lastCompression) {
        startResult = InitFrameEncoder(inputHeader, outputHeader);
    }
    if (s.frameCount == 0) {
        frameStep = 0;
    }
    if (startResult < 0) {
        return startResult;
    }

    uint32_t startMs = 0;
    if (s.statsMarker == '!') {
        startMs = platform::TickCountMs();
    }
    s.previewRequested = inputHeader->biYPelsPerMeter != 0 ? 1 : 0;
    s.keyFrame = frameStep == 0 ? 1 : 0;
    codec::BeginFrame();

    if (s.constantBitrate == 0) {
        output[0] = 0;
        int32_t result = codec::EncodePass(source, output, frameStep);
        // The module's failure value fails the frame here too, rather than
        // reaching the host as a 65535-byte frame.
        s.frameResult = result == static_cast<int32_t>(QELENC_MODULE_FAILED) ? -1 : result;
    } else {
        if (s.staticFrameMode != 0) {
            codec::DetectStaticFrame(source, inputHeader->biSizeImage);
            if (s.keyFrame == -1) {
                return QELENC_ERR_GENERAL;
            }
        }
        if (s.keyFrame != 0) {
            frameStep = 0;
        }
        s.frameResult = ratecontrol::EncodeWithRateControl(source, output, frameStep, s.requestedTargetBits,
                                                           &s.keyFrame);
    }

    if (s.statsMarker == '!') {
        s.encodeTimeMs += static_cast<int32_t>(platform::TickCountMs() - startMs);
    }
    s.frameCount += 1;
    if (s.frameResult < 0) {
        api::EndRun();
        return QELENC_ERR_ENCODE;
    }
    outputHeader->biSizeImage = static_cast<uint32_t>(s.frameResult);
    return s.keyFrame != 0 ? QELENC_KEY_FRAME : QELENC_OK;
}

QELENC_EXPORT int16_t QELENC_STDCALL CloseEncoder(void) {
    api::EndRun();
    return QELENC_OK;
}

QELENC_EXPORT int16_t QELENC_STDCALL SetEnc(int32_t q, int32_t optionA, int32_t framePairing, int32_t optionB,
                                            int32_t optionFlag) {
    return api::SetEnc(q, optionA, framePairing, optionB, optionFlag);
}

QELENC_EXPORT int16_t QELENC_STDCALL SetEncEx(int32_t levels, const int16_t *rates, int32_t optionExFlag,
                                              int32_t optionA, int32_t framePairing, int32_t optionB,
                                              int32_t optionFlag, float frameRate, int32_t type) {
    return api::SetEncEx(levels, rates, optionExFlag, optionA, framePairing, optionB, optionFlag, frameRate,
                         type);
}

} // extern "C"
