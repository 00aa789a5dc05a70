#include "api/encoder.h"

#include "api/context.h"
#include "api/run.h"
#include "codec/encode_pass.h"
#include "codec/static_frame.h"
#include "convert/convert.h"
#include "platform/platform.h"
#include "ratecontrol/rate_control.h"

namespace qelenc::api {

namespace {

// The largest frame a run takes.
constexpr int32_t kLargestWidth = 352;
constexpr int32_t kLargestHeight = 288;

// What the output header tells the host of a YUV source in biXPelsPerMeter.
constexpr int32_t kPackedYuvOutputMark = 1;
constexpr int32_t kYv12OutputMark = 2;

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

// The YV12 gap (4 * gap bytes before each chroma plane) that the header's
// biXPelsPerMeter asks for, kept only where both chroma planes lie within
// the frame's bytes: an ordinary dpi value there (2835 at 72 dpi) would put
// them kilobytes past the buffer.
bool Yv12GapFits(const BITMAPINFOHEADER *inputHeader, int32_t width, int32_t height, int16_t gap) {
    const int64_t luma = static_cast<int64_t>(width) * height;
    const int64_t planes = luma + luma / 2;
    const int64_t available = inputHeader->biSizeImage != 0 ? inputHeader->biSizeImage : planes;
    return planes + 8 * gap <= available && luma + 4 * gap >= 0 && luma + luma / 4 + 8 * gap >= 0;
}

int16_t Yv12Gap(const BITMAPINFOHEADER *inputHeader, int32_t width, int32_t height) {
    const int16_t gap = static_cast<int16_t>(static_cast<int16_t>(inputHeader->biXPelsPerMeter) - 2);
    return Yv12GapFits(inputHeader, width, height, gap) ? gap : 0;
}

} // namespace

int16_t InitFrameEncoder(Context &context, const BITMAPINFOHEADER *inputHeader, BITMAPINFOHEADER *outputHeader) {
    state::Run &run = context.run;

    if (inputHeader == nullptr || outputHeader == nullptr || run.insideModuleCall != 0) {
        return QELENC_ERR_GENERAL;
    }
    if (run.initialised == 1) {
        EndRunAndResetRateControl(context);
    }
    // The checks read the header's own 32-bit size, so that no size passes
    // by its low 16 bits alone; a zero or negative (top-down) size is refused
    // with the other size faults: no conversion handles it.
    const int32_t width = inputHeader->biWidth;
    const int32_t height = inputHeader->biHeight;
    if ((width & 15) != 0 || (height & 15) != 0 || width <= 0 || height <= 0) {
        return QELENC_ERR_GENERAL;
    }
    if (width > kLargestWidth || height > kLargestHeight) {
        return QELENC_ERR_TOO_LARGE;
    }
    run.width = static_cast<int16_t>(width);
    run.height = static_cast<int16_t>(height);

    run.outputCompression = outputHeader->biCompression;
    WriteOutputHeader(inputHeader, outputHeader);

    run.paletteBits = 0;
    run.isYv12 = 0;
    run.packedYuvKind = 0;
    run.isRgb555 = 0;
    run.isRgb565 = 0;
    run.isQciy = 0;
    if (!ClassifySource(run, inputHeader)) {
        return QELENC_ERR_FORMAT;
    }
    if (run.packedYuvKind != 0) {
        outputHeader->biXPelsPerMeter = kPackedYuvOutputMark;
    }
    if (run.isYv12) {
        run.yv12Extra = Yv12Gap(inputHeader, run.width, run.height);
        outputHeader->biXPelsPerMeter = kYv12OutputMark;
    }

    run.lastCompression = static_cast<int32_t>(inputHeader->biCompression);
    run.lastBitCount = inputHeader->biBitCount;
    return StartRun(context, inputHeader);
}

int16_t EncFrame(Context &context, const BITMAPINFOHEADER *inputHeader, BITMAPINFOHEADER *outputHeader,
                 void *sourceBits, void *outputBuffer, int32_t frameStep) {
    const state::Settings &settings = context.settings;
    state::Run &run = context.run;
    state::Frame &frame = context.frame;
    uint8_t *source = static_cast<uint8_t *>(sourceBits);
    uint8_t *output = static_cast<uint8_t *>(outputBuffer);

    if (inputHeader == nullptr || outputHeader == nullptr || source == nullptr || output == nullptr ||
        run.insideModuleCall != 0) {
        return QELENC_ERR_GENERAL;
    }
    run.statsMarker = output[0];

    int16_t startResult = 0;
    if (run.initialised == 0 || inputHeader->biWidth != run.width || inputHeader->biHeight != run.height ||
        inputHeader->biBitCount != run.lastBitCount ||
        static_cast<int32_t>(inputHeader->biCompression) != run.lastCompression) {
        startResult = InitFrameEncoder(context, inputHeader, outputHeader);
    }
    if (run.frameCount == 0) {
        frameStep = 0;
    }
    if (startResult < 0) {
        return startResult;
    }
    // A later frame of the run whose bytes cannot hold the run's gap ends the
    // gap for the run, as at its start.
    if (run.isYv12 && run.yv12Extra != 0 && !Yv12GapFits(inputHeader, run.width, run.height, run.yv12Extra)) {
        run.yv12Extra = 0;
    }
    // A module that supplied no frame buffer (its ENC_Init may have failed)
    // gets no frame: nothing is converted and the run ends.
    if (!codec::PlanesSupplied(context)) {
        EndRunAndResetRateControl(context);
        return QELENC_ERR_ENCODE;
    }

    uint32_t startMs = 0;
    if (run.statsMarker == QELENC_REPORT_MARKER) {
        startMs = platform::TickCountMs();
    }
    frame.previewRequested = inputHeader->biYPelsPerMeter != 0 ? 1 : 0;
    frame.keyFrame = frameStep == 0 ? 1 : 0;
    codec::BeginFrame(context);

    int32_t frameResult;
    if (settings.constantBitrate == 0) {
        output[0] = 0;
        int32_t result = codec::EncodePass(context, source, output, frameStep);
        // The module's failure value fails the frame here too, rather than
        // reaching the host as a 65535-byte frame.
        frameResult = result == static_cast<int32_t>(QELENC_MODULE_FAILED) ? -1 : result;
    } else {
        if (settings.staticFrameMode != 0) {
            // Never more than the frame's own bytes: a larger biSizeImage
            // would compare and save bytes past what the host wrote.
            const uint32_t frameBytes = convert::SourceFrameBytes(run);
            const codec::StaticFrameOutcome outcome = codec::DetectStaticFrame(
                run, source, inputHeader->biSizeImage < frameBytes ? inputHeader->biSizeImage : frameBytes,
                frame.keyFrame != 0);
            if (outcome == codec::StaticFrameOutcome::NoCopy) {
                return QELENC_ERR_GENERAL;
            }
            frame.keyFrame = outcome == codec::StaticFrameOutcome::Changed ? 1 : 0;
        }
        if (frame.keyFrame != 0) {
            frameStep = 0;
        }
        frameResult = ratecontrol::EncodeWithRateControl(context, source, output, frameStep,
                                                         settings.requestedTargetBits, &frame.keyFrame);
    }

    if (run.statsMarker == QELENC_REPORT_MARKER) {
        run.encodeTimeMs += static_cast<int32_t>(platform::TickCountMs() - startMs);
    }
    run.frameCount += 1;
    if (frameResult < 0) {
        EndRunAndResetRateControl(context);
        return QELENC_ERR_ENCODE;
    }
    outputHeader->biSizeImage = static_cast<uint32_t>(frameResult);
    return frame.keyFrame != 0 ? QELENC_KEY_FRAME : QELENC_OK;
}

int16_t CloseEncoder(Context &context) {
    if (context.run.insideModuleCall != 0) {
        return QELENC_ERR_GENERAL;
    }
    EndRunAndResetRateControl(context);
    return QELENC_OK;
}

} // namespace qelenc::api
