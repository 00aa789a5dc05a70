/*
 * Resets three pieces of process-wide state in turn; of the encoder contexts, only the default one
 * is passed for resetting.
 */
#include "api/reset.h"

#include "api/context.h"
#include "codec/static_frame.h"
#include "convert/kernels.h"

namespace qelenc::api {

void ResetProcessState() {
    ResetContext(DefaultContext());
    codec::SetSavedFrameAllocator(nullptr);
    convert::SetConversionPath(convert::HaveAvx2() ? convert::ConversionPath::Avx2 : convert::ConversionPath::Sse);
}

} // namespace qelenc::api
