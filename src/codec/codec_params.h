// Writing the fields of CodecParams (declared in <qelenc/codec_module.h>) that
// rate control changes between passes.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

namespace qelenc::codec {

// Hands rate control's quantiser to the H.263 module: the low 16 bits of q.
void SetCodecQuantiser(CodecParams &params, int32_t q);

} // namespace qelenc::codec
