// EncodePass: one attempt at encoding the current frame.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

#include "codec/codec_state.h"
#include "convert/frame.h"

namespace qelenc::codec {

// Whether the module has supplied every plane that a frame may be converted
// into: planesA and its three planes, and with frame pairing planesB and its
// three. A module whose ENC_Init failed may have supplied none.
bool PlanesSupplied(const CodecState &c);

// What the run's conversion of `source` into `planes` reads: its format,
// geometry, the module's strides, the YV12 gap, the shared tables and the
// context's palette tables and row buffer.
convert::FrameDescription DescribeFrame(CodecState &c, const PlaneSet &planes, const uint8_t *source);

// Marks the start of a new frame from the host, before its first pass.
void BeginFrame(CodecState &c);

// Converts the source into the frame buffer chosen by frame pairing, writes
// the preview when asked, and calls ENC_Frame unless the frame is held back.
// Returns ENC_Frame's result as 0..65535, or 0 for a held frame; a frame
// buffer that the module has withdrawn fails the pass (0xFFFF) unconverted.
int32_t EncodePass(CodecState &c, uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep);

} // namespace qelenc::codec
