#include "codec/encode_pass.h"

#include <cstring>

#include "api/encoder_state.h"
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
    const api::EncoderState &s = api::encoderState;
    if (s.packedYuvKind != 0) {
        convert::ConvertPackedYuv(s.packedYuvKind);
    } else if (s.isYv12) {
        convert::ConvertYv12();
    } else if (s.isRgb555 || s.isRgb565) {
        convert::ConvertRgb16();
    } else if (s.paletteBits != 0) {
        convert::ConvertPalettised(s.paletteBits);
    } else if (s.isQciy) {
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
    return Supplied(codecParams.planesA) && (api::encoderState.framePairing == 0 || Supplied(codecParams.planesB));
}

void BeginFrame() { previewWrittenThisFrame = false; }

int32_t EncodePass(uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep) {
    api::EncoderState &s = api::encoderState;
    const bool hold = frameStep != 0 && s.framePairing != 0 && s.pairPhase != 0;

    if (hold) {
        codecParams.heldStep = static_cast<uint16_t>(frameStep);
        s.currentPlanes = codecParams.planesB;
    } else {
        s.currentPlanes = codecParams.planesA;
    }
    s.sourceFrame = sourceBits;
    if (!Supplied(s.currentPlanes)) {
        s.frameResult = QELENC_MODULE_FAILED;
        return QELENC_MODULE_FAILED;
    }

    if (s.previewRequested && previewWrittenThisFrame) {
        std::memcpy(sourceBits, sourceUnderPreview, sourceUnderPreviewBytes);
    }
    ConvertSource();
    if (s.previewRequested) {
        if (!previewWrittenThisFrame) {
            sourceUnderPreviewBytes = convert::PreviewBytes();
            std::memcpy(sourceUnderPreview, sourceBits, sourceUnderPreviewBytes);
            previewWrittenThisFrame = true;
        }
        convert::WritePreview(sourceBits);
    }

    int32_t result = 0;
    if (!hold) {
        if (s.framePairing != 0) {
            codecParams.frameStep = static_cast<uint16_t>(codecParams.heldStep + static_cast<uint16_t>(frameStep));
        } else {
            codecParams.frameStep = static_cast<uint16_t>(frameStep);
        }
        ENC_FrameProc encFrame = FindEncFrame(s.codecModule);
        // The start of the run found ENC_Frame; a module that lost it fails
        // the frame rather than being called through null.
        uint16_t coded = static_cast<uint16_t>(QELENC_MODULE_FAILED);
        if (encFrame != nullptr) {
            s.insideModuleCall = 1;
            coded = encFrame(&codecParams, outputBuffer, frameStep);
            s.insideModuleCall = 0;
        }
        result = coded;
    }

    if (s.framePairing != 0) {
        s.pairPhase = static_cast<int16_t>(1 - s.pairPhase);
    }
    s.frameResult = result;
    return result;
}

} // namespace qelenc::codec
