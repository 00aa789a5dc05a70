#include "codec/encode_pass.h"

#include <cstring>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "codec/module.h"
#include "convert/convert.h"

namespace qelenc::codec {

namespace {

// The source bytes that the frame's first preview overwrote. Rate control may
// pass one frame several times; each pass must convert the frame as the host
// delivered it, so a later pass puts these bytes back before converting.
constexpr int kMaxPreviewBytes = 3 * 176 * 144;
uint8_t sourceUnderPreview[kMaxPreviewBytes];
int sourceUnderPreviewBytes = 0;
bool previewWrittenThisFrame = false;

void ConvertSource() {
    const state::Run &run = state::run;
    if (run.packedYuvKind != 0) {
        convert::ConvertPackedYuv(run.packedYuvKind);
    } else if (run.isYv12) {
        convert::ConvertYv12();
    } else if (run.isRgb555 || run.isRgb565) {
        convert::ConvertRgb16();
    } else if (run.paletteBits != 0) {
        convert::ConvertPalettised(run.paletteBits);
    } else if (run.isQciy) {
        convert::ConvertQciy();
    } else {
        convert::ConvertRgb24();
    }
}

bool Supplied(const PlaneSet *planes) {
    return planes != nullptr && planes->y != nullptr && planes->u != nullptr && planes->v != nullptr;
}

} // namespace

bool PlanesSupplied() {
    return Supplied(codecParams.planesA) && (state::settings.framePairing == 0 || Supplied(codecParams.planesB));
}

void BeginFrame() { previewWrittenThisFrame = false; }

int32_t EncodePass(uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep) {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    state::Frame &frame = state::frame;
    const bool hold = frameStep != 0 && settings.framePairing != 0 && run.pairPhase != 0;

    if (hold) {
        codecParams.heldStep = static_cast<uint16_t>(frameStep);
        frame.currentPlanes = codecParams.planesB;
    } else {
        frame.currentPlanes = codecParams.planesA;
    }
    frame.sourceFrame = sourceBits;
    if (!Supplied(frame.currentPlanes)) {
        return QELENC_MODULE_FAILED;
    }

    if (frame.previewRequested && previewWrittenThisFrame) {
        std::memcpy(sourceBits, sourceUnderPreview, sourceUnderPreviewBytes);
    }
    ConvertSource();
    if (frame.previewRequested) {
        if (!previewWrittenThisFrame) {
            sourceUnderPreviewBytes = convert::PreviewBytes();
            std::memcpy(sourceUnderPreview, sourceBits, sourceUnderPreviewBytes);
            previewWrittenThisFrame = true;
        }
        convert::WritePreview(sourceBits);
    }

    int32_t result = 0;
    if (!hold) {
        if (settings.framePairing != 0) {
            codecParams.frameStep = static_cast<uint16_t>(codecParams.heldStep + static_cast<uint16_t>(frameStep));
        } else {
            codecParams.frameStep = static_cast<uint16_t>(frameStep);
        }
        ENC_FrameProc encFrame = FindEncFrame(run.codecModule);
        // The start of the run found ENC_Frame; a module that lost it fails
        // the frame rather than being called through null.
        uint16_t coded = static_cast<uint16_t>(QELENC_MODULE_FAILED);
        if (encFrame != nullptr) {
            run.insideModuleCall = 1;
            coded = encFrame(&codecParams, outputBuffer, frameStep);
            run.insideModuleCall = 0;
        }
        result = coded;
    }

    if (settings.framePairing != 0) {
        run.pairPhase = static_cast<int16_t>(1 - run.pairPhase);
    }
    return result;
}

} // namespace qelenc::codec
