// CodecParams, the block shared with the codec module, and its two plane sets.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

namespace qelenc::codec {

extern CodecParams codecParams;

// Hands rate control's quantiser to the H.263 module: the low 16 bits of q.
void SetCodecQuantiser(int32_t q);

// All zero, as at load (tests only).
void ResetCodecParams();

} // namespace qelenc::codec
