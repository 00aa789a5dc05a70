#include "api/run.h"

#include "state/encoder_state.h"
#include "api/settings.h"
#include "codec/codec_params.h"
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

} // namespace

bool ClassifySource(const BITMAPINFOHEADER *inputHeader) {
    state::Run &run = state::run;
    const uint32_t compression = inputHeader->biCompression;
    const uint16_t bitCount = inputHeader->biBitCount;

    if (compression == QELENC_SOURCE_QCIY) {
        run.isQciy = 1;
    } else if (compression == QELENC_SOURCE_YV12) {
        run.isYv12 = 1;
    } else if (compression == QELENC_SOURCE_YUY2) {
        run.packedYuvKind = 1;
    } else if (compression == QELENC_SOURCE_CYUV || compression == QELENC_SOURCE_UYVY) {
        run.packedYuvKind = 2;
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

int16_t StartRun(const BITMAPINFOHEADER *inputHeader) {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    CodecParams &params = codec::codecParams;
    int16_t result = 0;

    run.encodeTimeMs = 0;
    if (run.initialised == 0) {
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
        // Arithmetic shifts of the signed geometry (g++ guarantees them).
        run.halfWidth = static_cast<int16_t>(run.width >> 1);
        run.halfHeight = static_cast<int16_t>(run.height >> 1);
        run.quarterWidth = static_cast<int16_t>(run.width >> 2);
        run.mbRows = static_cast<int16_t>(run.height >> 4);

        params.width = run.width;
        params.height = run.height;
        params.codecConstant = 12;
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

        platform::ModuleHandle module = codec::LoadCodecModule(run.outputCompression);
        if (module == nullptr) {
            return -1;
        }
        // Both entry points are checked before the module is started, so a
        // module that cannot code frames never begins a run.
        ENC_InitProc encInit = codec::FindEncInit(module);
        if (encInit == nullptr || codec::FindEncFrame(module) == nullptr) {
            platform::ReleaseModule(module);
            return -1;
        }
        run.codecModule = module;
        run.insideModuleCall = 1;
        result = encInit(&params);
        run.insideModuleCall = 0;

        convert::BuildClampAndRgbTables();
        convert::BuildYuvTables();
        if (run.isRgb555) {
            convert::BuildRgb555Tables();
        } else if (run.isRgb565) {
            convert::BuildRgb565Tables();
        } else if (run.paletteBits != 0) {
            convert::BuildPaletteTables(inputHeader);
        }
    }

    run.frameCount = 0;
    run.initialised = 1;
    run.largeFrame = (run.width >= 240 && run.height >= 176) ? 1 : 0;
    return result;
}

void EndRun() {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    CodecParams &params = codec::codecParams;

    // Only a run that was running has a report: a second end leaves the
    // last one as it is.
    if (run.statsMarker == QELENC_REPORT_MARKER && run.initialised == 1) {
        stats::WriteStatistics();
    }
    if (settings.constantBitrate != 0) {
        ratecontrol::StartRateControl();
    }
    if (run.savedFrame != nullptr) {
        codec::ReleaseSavedFrame();
    }
    if (run.initialised == 1) {
        // A module without ENC_Finish is released all the same, so that no
        // later start finds the old module and its frame buffers in place.
        ENC_FinishProc encFinish = codec::FindEncFinish(run.codecModule);
        if (encFinish != nullptr) {
            run.insideModuleCall = 1;
            encFinish();
            run.insideModuleCall = 0;
        }
        run.lastCompression = -1;
        run.lastBitCount = 0xFFFF;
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

        platform::ReleaseModule(run.codecModule);
        settings.levelCount = 1;
        run.codecModule = nullptr;
    }
    run.initialised = 0;
    run.frameCount = 0;
    run.encodeTimeMs = 0;
}

} // namespace qelenc::api
