#include "codec/codec_params.h"

namespace qelenc::codec {

CodecParams codecParams;

void SetCodecQuantiser(int32_t q) { codecParams.quantiser = static_cast<int16_t>(q); }

void ResetCodecParams() { codecParams = CodecParams{}; }

} // namespace qelenc::codec
