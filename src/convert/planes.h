// Row strides of the codec frame buffers: the H.263 module pads each luma row
// by 32 bytes and each chroma row by 16, the other module not at all.
#pragma once

#include "api/encoder_state.h"

namespace qelenc::convert {

inline int LumaStride() {
    const api::EncoderState &s = api::encoderState;
    return s.isH263 ? s.width + 32 : s.width;
}

inline int ChromaStride() {
    const api::EncoderState &s = api::encoderState;
    return s.isH263 ? s.halfWidth + 16 : s.halfWidth;
}

} // namespace qelenc::convert
