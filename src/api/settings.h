// The encoding settings chosen by the host.
#pragma once

#include <qelenc/limits.h>

#include <cstdint>

#include "codec/codec_state.h"

namespace qelenc::api {

// The fixed quantiser's range, 4..29.
constexpr int16_t kFinestFixedQuantiser = QELENC_FINEST_QUANTISER;
constexpr int16_t kCoarsestFixedQuantiser = QELENC_COARSEST_FIXED_QUANTISER;
// Values below the range come back as its lower end and values above it as its upper end: 2 gives
// 4, 31 gives 29, and 12 stays 12. Both ends are themselves allowed, since the two tests are
// strict.
inline int16_t LimitQuantiser(int16_t q) {
    return q < kFinestFixedQuantiser ? kFinestFixedQuantiser : (q > kCoarsestFixedQuantiser ? kCoarsestFixedQuantiser : q);
}

int16_t SetEnc(codec::CodecState &c, int32_t q, int32_t optionA, int32_t framePairing, int32_t optionB,
               int32_t optionFlag);
int16_t SetEncEx(codec::CodecState &c, int32_t levels, const int16_t *rates, int32_t optionExFlag, int32_t optionA,
                 int32_t framePairing, int32_t optionB, int32_t optionFlag, float frameRate, int32_t type);

} // namespace qelenc::api
