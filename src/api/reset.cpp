#include "api/reset.h"

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "codec/static_frame.h"
#include "convert/kernels.h"
#include "convert/tables.h"
#include "ratecontrol/rate_control.h"

namespace qelenc::api {

void ResetProcessState() {
    state::ResetEncoderState();
    codec::SetSavedFrameAllocator(nullptr);
    codec::ResetCodecParams();
    convert::ResetConversionTables();
    convert::SetConversionPath(convert::HaveAvx2() ? convert::ConversionPath::Avx2 : convert::ConversionPath::Sse);
    ratecontrol::ResetRateControl();
}

} // namespace qelenc::api
