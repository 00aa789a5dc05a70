#include "api/encoder.h"

#include <cstdio>

#include "api/context.h"
#include "api/run.h"
#include "codec/coded_frame.h"
#include "codec/encode_pass.h"
#include "codec/module.h"
#include "codec/static_frame.h"
#include "convert/convert.h"
#include "platform/platform.h"
#include "ratecontrol/rate_control.h"

namespace qelenc::api {

namespace {

// The largest frame a run takes.
constexpr int32_t kLargestWidth = QELENC_LARGEST_WIDTH;
constexpr int32_t kLargestHeight = QELENC_LARGEST_HEIGHT;

constexpr const char *kInsideModuleCall = "called from inside a codec module's own call";

// What the output header tells the host of a YUV source in biXPelsPerMeter.
constexpr int32_t kPackedYuvOutputMark = 1;
constexpr int32_t kYv12OutputMark = 2;

// A compression code as its four characters where they print, else its
// name or number.
void FormatName(uint32_t compression, char *name, size_t size) {
    char code[5] = {};
    for (int i = 0; i < 4; ++i) {
        code[i] = static_cast<char>((compression >> (8 * i)) & 0xFF);
        if (code[i] < 0x20 || code[i] > 0x7E) {
            code[0] = '\0';
            break;
        }
    }
    if (code[0] != '\0') {
        std::snprintf(name, size, "%s", code);
    } else if (compression == BI_RGB || compression == BI_BITFIELDS) {
        std::snprintf(name, size, "%s", compression == BI_RGB ? "BI_RGB" : "BI_BITFIELDS");
    } else {
        std::snprintf(name, size, "0x%08lx", static_cast<unsigned long>(compression));
    }
}

// The module's name for the run's reasons.
const char *ModuleName(const state::Run &run) {
    const char *name = codec::CodecModuleFileName(run.outputCompression);
    return name != nullptr ? name : "(none)";
}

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

    if (inputHeader == nullptr || outputHeader == nullptr) {
        return Fail(context, QELENC_ERR_GENERAL, "a null bitmap header");
    }
    if (run.insideModuleCall != 0) {
        return Fail(context, QELENC_ERR_GENERAL, "%s", kInsideModuleCall);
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
        return Fail(context, QELENC_ERR_GENERAL, "the frame size %ldx%ld is not a positive multiple of 16 on both sides",
                    static_cast<long>(width), static_cast<long>(height));
    }
    if (width > kLargestWidth || height > kLargestHeight) {
        return Fail(context, QELENC_ERR_TOO_LARGE, "the frame size %ldx%ld is larger than %ldx%ld",
                    static_cast<long>(width), static_cast<long>(height), static_cast<long>(kLargestWidth),
                    static_cast<long>(kLargestHeight));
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
        char name[16];
        FormatName(inputHeader->biCompression, name, sizeof name);
        return Fail(context, QELENC_ERR_FORMAT, "the library does not take the source format %s at %u bits per pixel",
                    name, static_cast<unsigned>(inputHeader->biBitCount));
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

namespace {

int16_t CodeFrame(Context &context, const BITMAPINFOHEADER *inputHeader, BITMAPINFOHEADER *outputHeader,
                 void *sourceBits, void *outputBuffer, int32_t frameStep) {
    const state::Settings &settings = context.settings;
    state::Run &run = context.run;
    state::Frame &frame = context.frame;
    uint8_t *source = static_cast<uint8_t *>(sourceBits);
    uint8_t *output = static_cast<uint8_t *>(outputBuffer);

    if (inputHeader == nullptr || outputHeader == nullptr || source == nullptr || output == nullptr) {
        return Fail(context, QELENC_ERR_GENERAL, "a null bitmap header, source or output buffer");
    }
    if (run.insideModuleCall != 0) {
        return Fail(context, QELENC_ERR_GENERAL, "%s", kInsideModuleCall);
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
        return Fail(context, QELENC_ERR_ENCODE, "the codec module %s supplied no frame buffer", ModuleName(run));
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
                return Fail(context, QELENC_ERR_GENERAL, "out of memory for the copy of the frame");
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
        // The module's reason is asked for before its run ends.
        char text[512];
        ModuleErrorText(context, text, sizeof text);
        const char *name = ModuleName(run);
        EndRunAndResetRateControl(context);
        return Fail(context, QELENC_ERR_ENCODE, "the codec module %s could not code the frame%s%s", name,
                    text[0] != '\0' ? ": " : "", text);
    }
    outputHeader->biSizeImage = static_cast<uint32_t>(frameResult);
    // A picture the module coded intra makes a key frame, whoever decided
    // it.
    codec::DescribeCodedFrame(context, output, static_cast<uint32_t>(frameResult), frame.keyFrame != 0,
                              &context.frameResult);
    return context.frameResult.key != 0 ? QELENC_KEY_FRAME : QELENC_OK;
}

} // namespace

int16_t EncFrame(Context &context, const BITMAPINFOHEADER *inputHeader, BITMAPINFOHEADER *outputHeader,
                 void *sourceBits, void *outputBuffer, int32_t frameStep) {
    // Nothing coded until the frame says otherwise.
    context.frameResult = qelenc_frame_result{};
    const int16_t status = CodeFrame(context, inputHeader, outputHeader, sourceBits, outputBuffer, frameStep);
    context.frameResult.status = status;
    return status;
}

int16_t CloseEncoder(Context &context) {
    if (context.run.insideModuleCall != 0) {
        return Fail(context, QELENC_ERR_GENERAL, "%s", kInsideModuleCall);
    }
    EndRunAndResetRateControl(context);
    return QELENC_OK;
}

} // namespace qelenc::api
