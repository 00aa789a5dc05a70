// The SSE2 frame comparison of static-frame detection: sixteen bytes of
// absolute differences at a time, summed in 64 bits and kept modulo 2^32
// like the table path's 32-bit sum.
#include <emmintrin.h>

#include "convert/kernels.h"

namespace qelenc::convert {

uint32_t SumAbsoluteDifferencesSse2(const uint8_t *a, const uint8_t *b, uint32_t length) {
    __m128i sums = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(x, y));
    }
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), sums);
    uint32_t sum = static_cast<uint32_t>(halves[0] + halves[1]);
    for (; i < length; ++i) {
        sum += static_cast<uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    }
    return sum;
}

} // namespace qelenc::convert
