#include "api/settings.h"

namespace qelenc::api {

// The settings are not built yet: both store nothing, so every run encodes at
// the load-time fixed quantiser.

int16_t SetEnc(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

int16_t SetEncEx(int32_t, const int16_t *, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t) {
    return 0;
}

} // namespace qelenc::api
