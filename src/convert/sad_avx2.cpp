// The AVX2 frame comparison of static-frame detection: 64 bytes of absolute
// differences at a time in two sums, then the SSE2 kernel's tail.
#include <immintrin.h>

#include "convert/kernels.h"

namespace qelenc::convert {

uint32_t SumAbsoluteDifferencesAvx2(const uint8_t *a, const uint8_t *b, uint32_t length) {
    __m256i first = _mm256_setzero_si256();
    __m256i second = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 64 <= length; i += 64) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i + 32));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 32));
        first = _mm256_add_epi64(first, _mm256_sad_epu8(a0, b0));
        second = _mm256_add_epi64(second, _mm256_sad_epu8(a1, b1));
    }
    uint64_t quarters[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(quarters), _mm256_add_epi64(first, second));
    const uint64_t head = quarters[0] + quarters[1] + quarters[2] + quarters[3];
    return static_cast<uint32_t>(head) + SumAbsoluteDifferencesSse2(a + i, b + i, length - i);
}

} // namespace qelenc::convert
