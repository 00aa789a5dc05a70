#include "api/reset.h"

#include "api/encoder_state.h"
#include "codec/codec_params.h"
#include "convert/tables.h"

namespace qelenc::api {

void ResetProcessState() {
    ResetEncoderState();
    codec::ResetCodecParams();
    convert::ResetConversionTables();
}

} // namespace qelenc::api
