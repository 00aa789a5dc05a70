/*
 * Stores rate control's quantiser in the block without limiting its range.
 */
#include "codec/codec_params.h"

namespace qelenc::codec {

void SetCodecQuantiser(CodecParams &params, int32_t q) { params.quantiser = static_cast<int16_t>(q); }

} // namespace qelenc::codec
