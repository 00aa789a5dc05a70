#include "codec/encode_pass.h"

#include <cstring>

#include "codec/codec_params.h"
#include "codec/module.h"
#include "convert/convert.h"
#include "convert/tables.h"
#include "state/encoder_state.h"

namespace qelenc::codec {

namespace {

// The source bytes that the frame's first preview overwrote. Rate control may
// pass one frame several times; each pass must convert the frame as the host
// delivered it, so a later pass puts these bytes back before converting.
constexpr int kMaxPreviewBytes = 3 * 176 * 144;
uint8_t sourceUnderPreview[kMaxPreviewBytes];
int sourceUnderPreviewBytes = 0;
bool previewWrittenThisFrame = false;

bool Supplied(const PlaneSet *planes) {
    return planes != nullptr && planes->y != nullptr && planes->u != nullptr && planes->v != nullptr;
}

} // namespace

convert::FrameDescription DescribeFrame(const state::Run &run, const PlaneSet &planes, const uint8_t *source) {
    convert::FrameDescription f;
    f.kind = convert::SourceKindOf(run);
    f.source = source;
    f.planes = planes;
    // The H.263 module pads each luma row by 32 bytes and each chroma row by
    // 16; the other module not at all.
    f.lumaStride = run.isH263 ? run.width + 32 : run.width;
    f.chromaStride = run.isH263 ? run.halfWidth + 16 : run.halfWidth;
    f.width = run.width;
    f.height = run.height;
    f.halfWidth = run.halfWidth;
    f.quarterWidth = run.quarterWidth;
    f.halfHeight = run.halfHeight;
    f.rowPairs = 8 * run.mbRows;
    f.yv12Gap = 4 * static_cast<ptrdiff_t>(run.yv12Extra);
    f.paletteBits = run.paletteBits;
    f.tables = &convert::conversionTables;
    f.rowBuffer = convert::rowBuffer;
    return f;
}

bool PlanesSupplied() {
    return Supplied(codecParams.planesA) && (state::settings.framePairing == 0 || Supplied(codecParams.planesB));
}

void BeginFrame() { previewWrittenThisFrame = false; }

int32_t EncodePass(uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep) {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    const bool previewRequested = state::frame.previewRequested != 0;
    const bool hold = frameStep != 0 && settings.framePairing != 0 && run.pairPhase != 0;

    PlaneSet *planes;
    if (hold) {
        codecParams.heldStep = static_cast<uint16_t>(frameStep);
        planes = codecParams.planesB;
    } else {
        planes = codecParams.planesA;
    }
    if (!Supplied(planes)) {
        return QELENC_MODULE_FAILED;
    }

    if (previewRequested && previewWrittenThisFrame) {
        std::memcpy(sourceBits, sourceUnderPreview, sourceUnderPreviewBytes);
    }
    const convert::FrameDescription frame = DescribeFrame(run, *planes, sourceBits);
    convert::ConvertSource(frame);
    if (previewRequested) {
        if (!previewWrittenThisFrame) {
            sourceUnderPreviewBytes = convert::PreviewBytes(frame);
            std::memcpy(sourceUnderPreview, sourceBits, sourceUnderPreviewBytes);
            previewWrittenThisFrame = true;
        }
        convert::WritePreview(frame, sourceBits);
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
