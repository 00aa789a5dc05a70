// CodecParams, the block shared with the codec module, and its two plane sets.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

namespace qelenc::codec {

// Hands rate control's quantiser to the H.263 module: the low 16 bits of q.
void SetCodecQuantiser(CodecParams &params, int32_t q);

} // namespace qelenc::codec
