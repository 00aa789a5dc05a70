// Signed 32-bit arithmetic as the encoder's records hold it: products and
// sums wrap at 32 bits, divisions truncate toward zero. Out-of-range values
// that a hostile host or module can feed in (a product past 32 bits, a
// division by zero) must not become undefined behaviour.
#pragma once

#include <cstdint>

namespace qelenc::state {

inline int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

inline int32_t Mul32(int32_t a, int32_t b) { return Wrap32(static_cast<int64_t>(a) * b); }

inline int32_t Add32(int32_t a, int32_t b) { return Wrap32(static_cast<int64_t>(a) + b); }

inline int32_t Sub32(int32_t a, int32_t b) { return Wrap32(static_cast<int64_t>(a) - b); }

// Truncating division; a divisor of 0 gives 0.
inline int32_t Div32(int32_t a, int32_t b) {
    if (b == 0) {
        return 0;
    }
    return Wrap32(static_cast<int64_t>(a) / b);
}

} // namespace qelenc::state
