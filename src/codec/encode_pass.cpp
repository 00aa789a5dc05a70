/*
 * Makes one pass over a frame: the source is converted into planes the codec module owns, the
 * preview may be drawn over the source, and ENC_Frame codes the result. BeginFrame has to run
 * before a frame's first pass, because it clears the flag that tells later passes the source start
 * was overwritten. Under frame pairing, pairPhase carries over from pass to pass and selects
 * whether a picture is held in planesB or coded from planesA.
 */
#include "codec/encode_pass.h"

#include <cstring>

#include "codec/module.h"
#include "convert/convert.h"
#include "convert/tables.h"

namespace qelenc::codec {

namespace {

bool Supplied(const PlaneSet *planes) {
    return planes != nullptr && planes->y != nullptr && planes->u != nullptr && planes->v != nullptr;
}

} // namespace

convert::FrameDescription DescribeFrame(CodecState &c, const PlaneSet &planes, const uint8_t *source) {
    const state::Run &run = c.run;
    convert::FrameDescription f;
    f.kind = convert::SourceKindOf(run);
    f.source = source;
    f.planes = planes;
    // The H.263 module pads each luma row by 32 bytes and each chroma row by
    // 16; the other module not at all.
    f.lumaStride = run.isH263 ? run.width + 32 : run.width;
    // For a 176-pixel H.263 row the luma stride is 208 and the chroma stride 88 + 16 = 104.
    f.chromaStride = run.isH263 ? run.halfWidth + 16 : run.halfWidth;
    f.width = run.width;
    f.height = run.height;
    f.halfWidth = run.halfWidth;
    f.quarterWidth = run.quarterWidth;
    f.halfHeight = run.halfHeight;
    // A macroblock row is 16 luma rows, so 8 pairs: 144 rows make 9 macroblock rows and 72 pairs.
    f.rowPairs = 8 * run.mbRows;
    f.yv12Gap = 4 * static_cast<ptrdiff_t>(run.yv12Extra);
    f.paletteBits = run.paletteBits;
    f.tables = &convert::SharedConversionTables();
    f.palette = &c.palette;
    f.rowBuffer = c.pass.rowBuffer;
    return f;
}

bool PlanesSupplied(const CodecState &c) {
    return Supplied(c.codecParams.planesA) && (c.settings.framePairing == 0 || Supplied(c.codecParams.planesB));
}

void BeginFrame(CodecState &c) { c.pass.previewWrittenThisFrame = false; }

int32_t EncodePass(CodecState &c, uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep) {
    const state::Settings &settings = c.settings;
    state::Run &run = c.run;
    CodecParams &codecParams = c.codecParams;
    PassScratch &pass = c.pass;
    const bool previewRequested = c.frame.previewRequested != 0;
    // A frameStep of 0 is never held, whatever the phase, so such a pass reaches the module.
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

    if (previewRequested && pass.previewWrittenThisFrame) {
        std::memcpy(sourceBits, pass.sourceUnderPreview, pass.sourceUnderPreviewBytes);
    }
    const convert::FrameDescription frame = DescribeFrame(c, *planes, sourceBits);
    convert::ConvertSource(frame);
    if (previewRequested) {
        // Saved on the first pass only; later passes have just put these same bytes back. The
        // preview comes after both the conversion and this copy, since it destroys what they read.
        if (!pass.previewWrittenThisFrame) {
            pass.sourceUnderPreviewBytes = convert::PreviewBytes(frame);
            std::memcpy(pass.sourceUnderPreview, sourceBits, pass.sourceUnderPreviewBytes);
            pass.previewWrittenThisFrame = true;
        }
        convert::WritePreview(frame, sourceBits);
    }

    int32_t result = 0;
    if (!hold) {
        if (settings.framePairing != 0) {
            // The coded picture's step also covers the held one: 3 held and 3 now give 6. The sum
            // wraps at 16 bits.
            codecParams.frameStep = static_cast<uint16_t>(codecParams.heldStep + static_cast<uint16_t>(frameStep));
        } else {
            codecParams.frameStep = static_cast<uint16_t>(frameStep);
        }
        ENC_FrameProc encFrame = FindEncFrame(run.codecModule);
        // The start of the run found ENC_Frame; a module that lost it fails
        // the frame rather than being called through null.
        uint16_t coded = static_cast<uint16_t>(QELENC_MODULE_FAILED);
        if (encFrame != nullptr) {
            // Copied before the call because the module writes its coded bytes into the same
            // buffer that brought the header in.
            std::memcpy(pass.askedHeader, outputBuffer, sizeof pass.askedHeader);
            pass.askedQuantiser = codecParams.quantiser;
            run.insideModuleCall = 1;
            coded = encFrame(&codecParams, outputBuffer, frameStep);
            run.insideModuleCall = 0;
        }
        result = coded;
    }

    if (settings.framePairing != 0) {
        // Alternates 0 and 1 after held and coded passes alike; the early return for missing
        // planes leaves it as it was.
        run.pairPhase = static_cast<int16_t>(1 - run.pairPhase);
    }
    return result;
}

} // namespace qelenc::codec
