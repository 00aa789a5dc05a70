// The codec room's records of one encoder context: its CodecParams block,
// the frame pass's scratch and the run's palette tables, beside the records
// every room reads.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

#include "convert/tables.h"
#include "state/encoder_state.h"

namespace qelenc::codec {

// The preview of the first pass of a frame overwrites the start of the
// source; the largest is the 176 x 144 half of a 352 x 288 frame, 24-bit.
constexpr int kMaxPreviewBytes = 3 * 176 * 144;

// The frame pass's scratch: the source bytes that the frame's first preview
// overwrote. Rate control may pass one frame several times; each pass must
// convert the frame as the host delivered it, so a later pass puts these
// bytes back before converting.
struct PassScratch {
    uint8_t sourceUnderPreview[kMaxPreviewBytes];
    int sourceUnderPreviewBytes;
    bool previewWrittenThisFrame;
    uint8_t rowBuffer[convert::kRowBufferBytes];
    // The level header and quantiser of the last ENC_Frame call.
    uint8_t askedHeader[QELENC_LEVEL_HEADER_BYTES];
    int16_t askedQuantiser;
};

struct CodecState : state::EncoderState {
    // Its address is the module's key for the run (it never moves).
    CodecParams codecParams;
    PassScratch pass;
    convert::PaletteTables palette;
};

} // namespace qelenc::codec
