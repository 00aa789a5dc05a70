#include "api/run.h"

#include <cstdio>

#include "api/context.h"
#include "api/settings.h"
#include "codec/module.h"
#include "codec/static_frame.h"
#include "convert/tables.h"
#include "platform/platform.h"
#include "ratecontrol/rate_control.h"
#include "stats/statistics.h"

namespace qelenc::api {

namespace {

// The bitmap header sizes that a colour table may follow: the 40-byte
// header up to the largest version of it.
constexpr uint32_t kSmallestBitmapHeader = 40;
constexpr uint32_t kLargestBitmapHeader = 124;

// The longest reason taken from a module, its terminating zero included.
constexpr int32_t kModuleTextBytes = 512;

// CodecParams.codecConstant during a run.
constexpr uint16_t kCodecConstant = 12;

// The sizes from which a run counts as large (its finest quantiser 6).
constexpr int16_t kLargeWidth = 240;
constexpr int16_t kLargeHeight = 176;

uint16_t SizeClass(int16_t width, int16_t height) {
    if (width == 128 && height == 96) {
        return 0;
    }
    if (width == 176 && height == 144) {
        return 1;
    }
    if (width == 352 && height == 288) {
        return 2;
    }
    return 3;
}

// A module with ENC_FinishParams ends this block's run alone; one without
// it has only the one run to end.
void FinishModule(Context &context) {
    state::Run &run = context.run;
    ENC_FinishParamsProc finishParams = codec::FindEncFinishParams(run.codecModule);
    ENC_FinishProc finish = finishParams == nullptr ? codec::FindEncFinish(run.codecModule) : nullptr;
    run.insideModuleCall = 1;
    if (finishParams != nullptr) {
        finishParams(&context.codecParams);
    } else if (finish != nullptr) {
        finish();
    }
    run.insideModuleCall = 0;
}

const char *AcquireFailureText(codec::AcquireFailure why) {
    switch (why) {
    case codec::AcquireFailure::UnknownCode: return "the output compression code is neither H263 nor TMSL";
    case codec::AcquireFailure::HeldByAnotherRun:
        return "the codec module %s codes one run at a time, and another run holds it";
    default: return "the codec module %s could not be loaded";
    }
}

// The context's options through ENC_SetOptions: the module's result (below
// 0: refused, with its reason in `refusal`), or -1 when it has no such
// entry.
int16_t HandOptions(Context &context, char *refusal, size_t size) {
    state::Run &run = context.run;
    ENC_SetOptionsProc setOptions = codec::FindEncSetOptions(run.codecModule);
    if (setOptions == nullptr) {
        std::snprintf(refusal, size, "it takes no codec options (it has no ENC_SetOptions)");
        return -1;
    }
    refusal[0] = '\0';
    run.insideModuleCall = 1;
    const int16_t result = setOptions(&context.codecParams, context.codecOptions, refusal, static_cast<int32_t>(size));
    run.insideModuleCall = 0;
    refusal[size - 1] = '\0';
    if (result < 0 && refusal[0] == '\0') {
        std::snprintf(refusal, size, "no reason given");
    }
    return result;
}

} // namespace

void ModuleErrorText(Context &context, char *text, size_t size) {
    state::Run &run = context.run;
    text[0] = '\0';
    ENC_ErrorTextProc errorText = run.codecModule != nullptr ? codec::FindEncErrorText(run.codecModule) : nullptr;
    if (errorText == nullptr) {
        return;
    }
    run.insideModuleCall = 1;
    errorText(&context.codecParams, text, static_cast<int32_t>(size));
    run.insideModuleCall = 0;
    text[size - 1] = '\0';
}

bool ClassifySource(state::Run &run, const BITMAPINFOHEADER *inputHeader) {
    const uint32_t compression = inputHeader->biCompression;
    const uint16_t bitCount = inputHeader->biBitCount;

    if (compression == QELENC_SOURCE_QCIY) {
        run.isQciy = 1;
    } else if (compression == QELENC_SOURCE_YV12) {
        run.isYv12 = 1;
    } else if (compression == QELENC_SOURCE_YUY2) {
        run.packedYuvKind = state::kPackedYuy2;
    } else if (compression == QELENC_SOURCE_CYUV || compression == QELENC_SOURCE_UYVY) {
        run.packedYuvKind = state::kPackedUyvy;
    } else if (compression == BI_RGB) {
        // Only the depths that some conversion reads are accepted.
        if (bitCount == 16) {
            run.isRgb555 = 1;
        } else if (bitCount == 4 || bitCount == 6 || bitCount == 8) {
            // The colour table follows a whole bitmap header; any other size
            // would put it inside the header or far past it.
            if (inputHeader->biSize < kSmallestBitmapHeader || inputHeader->biSize > kLargestBitmapHeader) {
                return false;
            }
            run.paletteBits = static_cast<int16_t>(bitCount);
        } else if (bitCount != 24) {
            return false;
        }
    } else if (compression == BI_BITFIELDS) {
        if (bitCount != 16) {
            return false;
        }
        run.isRgb565 = 1;
    } else {
        return false;
    }
    return true;
}

int16_t StartRun(Context &context, const BITMAPINFOHEADER *inputHeader) {
    state::Settings &settings = context.settings;
    state::Run &run = context.run;
    CodecParams &params = context.codecParams;

    // The caller ends any running run first, so every start fills the block
    // and loads the module afresh.
    run.encodeTimeMs = 0;
    if (run.outputCompression == QELENC_CODEC_H263) {
        // One level whose target is the host's own, so that rate control
        // holds it; entry 1 stays a placeholder of one bit.
        run.isH263 = 1;
        settings.levelCount = 1;
        settings.configuredTargetBits[0] = settings.requestedTargetBits;
        settings.configuredTargetBits[1] = 1;
    } else {
        run.isH263 = 0;
    }
    params.sizeClass = SizeClass(run.width, run.height);
    state::SetGeometry(run, state::GeometryOf(run.width, run.height));

    params.width = run.width;
    params.height = run.height;
    params.codecConstant = kCodecConstant;
    params.optionEx = 0;
    params.optionA = settings.optionA;
    params.framePairing = static_cast<uint16_t>(settings.framePairing);
    params.optionC = settings.optionC;
    params.optionB = settings.optionB;
    params.optionD = settings.optionD;
    params.reserved14 = 0;
    params.reserved22 = 0;

    settings.quantiser = LimitQuantiser(settings.quantiser);
    params.quantiser = settings.quantiser;

    // The module supplies its frame buffers in ENC_Init; none of the last
    // run's, which its module may have freed, stays behind for one that
    // supplies none.
    params.planeSetA = PlaneSet{};
    params.planeSetB = PlaneSet{};
    params.planesA = &params.planeSetA;
    params.planesB = &params.planeSetB;

    codec::AcquireFailure why = codec::AcquireFailure::None;
    platform::ModuleHandle module = codec::AcquireCodecModule(run.outputCompression, context.showsLoadFailure, &why);
    const char *moduleName = codec::CodecModuleFileName(run.outputCompression);
    if (module == nullptr) {
        return Fail(context, QELENC_ERR_GENERAL, AcquireFailureText(why), moduleName);
    }
    // Both entry points are checked before the module is started, so a
    // module that cannot code frames never begins a run.
    ENC_InitProc encInit = codec::FindEncInit(module);
    if (encInit == nullptr || codec::FindEncFrame(module) == nullptr) {
        codec::ReleaseCodecModule(module);
        return Fail(context, QELENC_ERR_GENERAL, "the codec module %s is not a codec module: it lacks %s", moduleName,
                    encInit == nullptr ? "ENC_Init" : "ENC_Frame");
    }
    run.codecModule = module;
    char text[kModuleTextBytes];
    if (context.codecOptions != nullptr && HandOptions(context, text, sizeof text) < 0) {
        run.codecModule = nullptr;
        codec::ReleaseCodecModule(module);
        return Fail(context, QELENC_ERR_OPTIONS, "the codec module %s refused the codec options '%s': %s", moduleName,
                    context.codecOptions, text);
    }
    run.insideModuleCall = 1;
    const int16_t result = encInit(&params);
    run.insideModuleCall = 0;
    if (result < 0) {
        ModuleErrorText(context, text, sizeof text);
        Fail(context, result, "the codec module %s did not start (ENC_Init returned %d)%s%s", moduleName, result,
             text[0] != '\0' ? ": " : "", text);
    }

    if (run.paletteBits != 0) {
        convert::BuildPaletteTables(context.palette, inputHeader);
    }

    run.frameCount = 0;
    run.initialised = 1;
    run.largeFrame = (run.width >= kLargeWidth && run.height >= kLargeHeight) ? 1 : 0;
    return result;
}

void EndRunAndResetRateControl(Context &context) {
    state::Settings &settings = context.settings;
    state::Run &run = context.run;
    CodecParams &params = context.codecParams;

    // Only a run that was running has a report: a second end leaves the
    // last one as it is.
    if (run.statsMarker == QELENC_REPORT_MARKER && run.initialised == 1) {
        stats::StoreReportedBaseTarget(context);
        stats::WriteStatistics(context, context.writesReport ? context.reportPath : nullptr);
    }
    if (settings.constantBitrate != 0) {
        ratecontrol::StartRateControl(context);
    }
    if (run.savedFrame != nullptr) {
        codec::ReleaseSavedFrame(run);
    }
    if (run.initialised == 1) {
        // A module without ENC_Finish is released all the same, so that no
        // later start finds the old module and its frame buffers in place.
        FinishModule(context);
        run.lastCompression = state::kNoCompression;
        run.lastBitCount = state::kNoBitCount;
        run.pairPhase = 0;
        params.width = 0;
        params.height = 0;
        params.codecConstant = 0;
        params.optionEx = 0;
        params.optionA = 0;
        params.framePairing = 0;
        params.optionC = 0;
        params.optionB = 0;
        params.optionD = 0;
        params.quantiser = 0;
        params.reserved14 = 0;
        params.reserved22 = 0;

        codec::ReleaseCodecModule(run.codecModule);
        settings.levelCount = 1;
        run.codecModule = nullptr;
    }
    run.initialised = 0;
    run.frameCount = 0;
    run.encodeTimeMs = 0;
}

} // namespace qelenc::api
