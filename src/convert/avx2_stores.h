// The stores that the AVX2 kernels share. Included only by files built for
// AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace qelenc::convert::avx2 {

// Sixteen 16-bit values of two rows, eight to a lane each, stored as the
// sixteen bytes of each row.
inline void StoreRows16(uint8_t *rowA, uint8_t *rowB, __m256i a, __m256i b) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rowA), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rowB), _mm256_extracti128_si256(bytes, 1));
}

// Sixteen 16-bit values, U of blocks 0..3 then V of them in the low lane
// and 4..7 in the high one, stored as eight bytes each: after the pack they
// are the lanes' first two dwords, which one permute joins.
inline void StoreChromaWords8(uint8_t *u, uint8_t *v, __m256i words) {
    const __m128i bytes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), bytes);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(v), _mm_castsi128_ps(bytes));
}

// Eight 32-bit U and eight V values, four of each to a lane.
inline void StoreChroma8(uint8_t *u, uint8_t *v, __m256i uValues, __m256i vValues) {
    StoreChromaWords8(u, v, _mm256_packs_epi32(uValues, vValues));
}

} // namespace qelenc::convert::avx2
