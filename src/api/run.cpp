#include "api/run.h"

#include "api/encoder_state.h"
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
    EncoderState &s = encoderState;
    const uint32_t compression = inputHeader->biCompression;
    const uint16_t bitCount = inputHeader->biBitCount;

    if (compression == QELENC_SOURCE_QCIY) {
        s.isQciy = 1;
    } else if (compression == QELENC_SOURCE_YV12) {
        s.isYv12 = 1;
    } else if (compression == QELENC_SOURCE_YUY2) {
        s.packedYuvKind = 1;
    } else if (compression == QELENC_SOURCE_CYUV || compression == QELENC_SOURCE_UYVY) {
        s.packedYuvKind = 2;
    } else if (compression == BI_RGB) {
        // Only the depths that some conversion reads are accepted.
        if (bitCount == 16) {
            s.isRgb555 = 1;
        } else if (bitCount == 4 || bitCount == 6 || bitCount == 8) {
            // The colour table follows a whole bitmap header; any other size
            // would put it inside the header or far past it.
            if (inputHeader->biSize < kSmallestBitmapHeader || inputHeader->biSize > kLargestBitmapHeader) {
                return false;
            }
            s.paletteBits = static_cast<int16_t>(bitCount);
        } else if (bitCount != 24) {
            return false;
        }
    } else if (compression == BI_BITFIELDS) {
        if (bitCount != 16) {
            return false;
        }
        s.isRgb565 = 1;
    } else {
        return false;
    }
    return true;
}

int16_t StartRun(const BITMAPINFOHEADER *inputHeader) {
    EncoderState &s = encoderState;
    CodecParams &params = codec::codecParams;
    int16_t result = 0;

    s.encodeTimeMs = 0;
    if (s.initialised == 0) {
        if (s.outputCompression == QELENC_CODEC_H263) {
            // One level whose target is the host's own, so that rate control
            // holds it; entry 1 stays a placeholder of one bit.
            s.isH263 = 1;
            s.levelCount = 1;
            s.configuredTargetBits[0] = s.requestedTargetBits;
            s.configuredTargetBits[1] = 1;
        } else {
            s.isH263 = 0;
        }
        params.sizeClass = SizeClass(s.width, s.height);
        // Arithmetic shifts of the signed geometry (g++ guarantees them).
        s.halfWidth = static_cast<int16_t>(s.width >> 1);
        s.halfHeight = static_cast<int16_t>(s.height >> 1);
        s.quarterWidth = static_cast<int16_t>(s.width >> 2);
        s.mbRows = static_cast<int16_t>(s.height >> 4);

        params.width = s.width;
        params.height = s.height;
        params.codecConstant = 12;
        params.optionEx = 0;
        params.optionA = s.optionA;
        params.framePairing = static_cast<uint16_t>(s.framePairing);
        params.optionC = s.optionC;
        params.optionB = s.optionB;
        params.optionD = s.optionD;
        params.reserved14 = 0;
        params.reserved22 = 0;

        s.quantiser = LimitQuantiser(s.quantiser);
        params.quantiser = s.quantiser;

        // The module supplies its frame buffers in ENC_Init; none of the last
        // run's, which its module may have freed, stays behind for one that
        // supplies none.
        params.planeSetA = PlaneSet{};
        params.planeSetB = PlaneSet{};
        params.planesA = &params.planeSetA;
        params.planesB = &params.planeSetB;

        platform::ModuleHandle module = codec::LoadCodecModule(s.outputCompression);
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
        s.codecModule = module;
        s.insideModuleCall = 1;
        result = encInit(&params);
        s.insideModuleCall = 0;

        convert::BuildClampAndRgbTables();
        convert::BuildYuvTables();
        if (s.isRgb555) {
            convert::BuildRgb555Tables();
        } else if (s.isRgb565) {
            convert::BuildRgb565Tables();
        } else if (s.paletteBits != 0) {
            convert::BuildPaletteTables(inputHeader);
        }
    }

    s.frameCount = 0;
    s.initialised = 1;
    s.largeFrame = (s.width >= 240 && s.height >= 176) ? 1 : 0;
    return result;
}

void EndRun() {
    EncoderState &s = encoderState;
    CodecParams &params = codec::codecParams;

    // Only a run that was running has a report: a second end leaves the
    // last one as it is.
    if (s.statsMarker == QELENC_REPORT_MARKER && s.initialised == 1) {
        stats::WriteStatistics();
    }
    if (s.constantBitrate != 0) {
        ratecontrol::StartRateControl();
    }
    if (s.savedFrame != nullptr) {
        codec::ReleaseSavedFrame();
    }
    if (s.initialised == 1) {
        // A module without ENC_Finish is released all the same, so that no
        // later start finds the old module and its frame buffers in place.
        ENC_FinishProc encFinish = codec::FindEncFinish(s.codecModule);
        if (encFinish != nullptr) {
            s.insideModuleCall = 1;
            encFinish();
            s.insideModuleCall = 0;
        }
        s.lastCompression = -1;
        s.lastBitCount = 0xFFFF;
        s.pairPhase = 0;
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

        platform::ReleaseModule(s.codecModule);
        s.levelCount = 1;
        s.codecModule = nullptr;
    }
    s.initialised = 0;
    s.frameCount = 0;
    s.encodeTimeMs = 0;
}

} // namespace qelenc::api
