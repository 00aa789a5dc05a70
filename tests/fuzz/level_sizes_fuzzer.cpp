// ReadLevelSizes on arbitrary returned bytes and counts: it reads only the
// returned bytes (a buffer of exactly that size) and returns a level count
// the records can hold (0 for a frame without a table).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "state/encoder_state.h"
#include "api/reset.h"
#include "ratecontrol/rate_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider provider(data, size);
    qelenc::api::ResetProcessState();
    qelenc::state::Settings &settings = testing_support::Default().settings;
    settings.levelCount = provider.ConsumeIntegralInRange<int16_t>(1, QELENC_MAX_LEVELS);
    for (int i = 0; i < QELENC_MAX_LEVELS; ++i) {
        testing_support::Default().rateControl.levelSkipLeft[i] = provider.ConsumeBool() ? 1 : 0;
    }
    std::vector<uint8_t> frame = provider.ConsumeRemainingBytes<uint8_t>();
    const int32_t result = static_cast<int32_t>(frame.size());
    const int16_t reported = qelenc::ratecontrol::ReadLevelSizes(testing_support::Default().rateControl, frame.data(), result);
    if (reported < 0 || reported > QELENC_MAX_LEVELS || settings.levelCount < 1 ||
        settings.levelCount > QELENC_MAX_LEVELS) {
        std::abort();
    }
    return 0;
}
