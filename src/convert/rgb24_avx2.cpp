// The AVX2 path of 24-bit RGB: sixteen pixels of both rows at a time, eight
// to each 128-bit lane, with the arithmetic of the SSSE3 path (whose
// comments give the constants' reasons).
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "api/encoder_state.h"
#include "convert/path.h"
#include "convert/exact_terms.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

#if defined(__x86_64__)

namespace {

using namespace exact;
constexpr int8_t Z = -128;

struct Channels {
    __m256i blue, green, red;
};

inline __m256i Gather(__m256i lo, __m256i hi, __m256i fromLo, __m256i fromHi) {
    return _mm256_or_si256(_mm256_shuffle_epi8(lo, fromLo), _mm256_shuffle_epi8(hi, fromHi));
}

// Pixels 0..7 in the low lane, 8..15 in the high one; 48 bytes read exactly.
inline Channels Load(const uint8_t *pixels) {
    const __m256i lo = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 24)), 1);
    const __m256i hi = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + 16))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + 40)), 1);
    const __m256i blue = Gather(lo, hi,
                                _mm256_setr_epi8(0, Z, 3, Z, 6, Z, 9, Z, 12, Z, 15, Z, Z, Z, Z, Z, 0, Z, 3, Z, 6, Z, 9, Z,
                                                 12, Z, 15, Z, Z, Z, Z, Z),
                                _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 2, Z, 5, Z, Z, Z, Z, Z, Z, Z, Z, Z,
                                                 Z, Z, Z, Z, 2, Z, 5, Z));
    const __m256i green = Gather(lo, hi,
                                 _mm256_setr_epi8(1, Z, 4, Z, 7, Z, 10, Z, 13, Z, Z, Z, Z, Z, Z, Z, 1, Z, 4, Z, 7, Z, 10,
                                                  Z, 13, Z, Z, Z, Z, Z, Z, Z),
                                 _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z, 3, Z, 6, Z, Z, Z, Z, Z, Z, Z, Z, Z,
                                                  Z, Z, 0, Z, 3, Z, 6, Z));
    const __m256i red = Gather(lo, hi,
                               _mm256_setr_epi8(2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z, 2, Z, 5, Z, 8, Z, 11, Z,
                                                14, Z, Z, Z, Z, Z, Z, Z),
                               _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, Z, 4, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z,
                                                Z, 1, Z, 4, Z, 7, Z));
    return {blue, green, red};
}

inline __m256i Luma(const Channels &c) {
    const __m256i red = _mm256_mulhrs_epi16(c.red, _mm256_set1_epi16(kRedM));
    const __m256i green = _mm256_mulhrs_epi16(c.green, _mm256_set1_epi16(kGreenM));
    const __m256i blue = _mm256_mulhrs_epi16(c.blue, _mm256_set1_epi16(kBlueM));
    return _mm256_add_epi16(_mm256_add_epi16(red, green), blue);
}

// Eight luma bytes of each lane, stored as 16 in pixel order.
inline void StoreLuma(uint8_t *to, __m256i luma) {
    const __m256i bytes = _mm256_packus_epi16(luma, luma);
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi64(low, high));
}

} // namespace

void ConvertRgb24Avx2() {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const int rowBytes = 3 * s.width;
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i uM = _mm256_set1_epi16(kUM);
    const __m256i vM = _mm256_set1_epi16(kVM);
    const __m256i uOffset = _mm256_set1_epi32(kUK * kOffset);
    const __m256i vOffset = _mm256_set1_epi32(kVK * kOffset);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i half = _mm256_set1_epi32(128);

    const uint8_t *source = s.sourceFrame;
    uint8_t *yRow = s.currentPlanes->y;
    uint8_t *uRow = s.currentPlanes->u;
    uint8_t *vRow = s.currentPlanes->v;

    for (int band = 0; band < s.mbRows; ++band) {
        for (int pair = 0; pair < 8; ++pair) {
            // Both rows straight from the source, which is still read once,
            // forward: the copy through rowBuffer would be a second pass.
            const uint8_t *rowA = source;
            const uint8_t *rowB = source + rowBytes;
            source += 2 * rowBytes;
            uint8_t *yNext = yRow + lumaStride;
            // Widths are multiples of 16: sixteen pixels at a time, no tail.
            for (int x = 0; x < s.width; x += 16) {
                const Channels a = Load(rowA + 3 * x);
                const Channels b = Load(rowB + 3 * x);
                StoreLuma(yRow + x, Luma(a));
                StoreLuma(yNext + x, Luma(b));

                // Per lane, the four blocks of its eight columns: column sums
                // of both rows, their differences (within +-510 in 16 bits),
                // and each block's pair of columns added by the multiply-add,
                // which applies M to both at once: M x0 + M x1 = M (x0 + x1).
                const __m256i red = _mm256_add_epi16(a.red, b.red);
                const __m256i green = _mm256_add_epi16(a.green, b.green);
                const __m256i blue = _mm256_add_epi16(a.blue, b.blue);
                const __m256i d = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(blue, red), one), four), 3);
                const __m256i uTerm = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(green, red), uM), uOffset), 17);
                const __m256i vTerm = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(green, blue), vM), vOffset), 18);
                const __m256i zero = _mm256_setzero_si256();
                const __m256i u = _mm256_add_epi32(_mm256_add_epi32(uTerm, d), half);
                const __m256i v = _mm256_add_epi32(_mm256_sub_epi32(vTerm, d), half);
                // Per lane: U0..U3 V0..V3 as bytes.
                const __m256i uv = _mm256_packus_epi16(_mm256_packs_epi32(u, v), zero);
                const __m128i low = _mm256_castsi256_si128(uv);
                const __m128i high = _mm256_extracti128_si256(uv, 1);
                const uint32_t u0 = static_cast<uint32_t>(_mm_cvtsi128_si32(low));
                const uint32_t v0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(low, 4)));
                const uint32_t u1 = static_cast<uint32_t>(_mm_cvtsi128_si32(high));
                const uint32_t v1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(high, 4)));
                std::memcpy(uRow + x / 2, &u0, 4);
                std::memcpy(uRow + x / 2 + 4, &u1, 4);
                std::memcpy(vRow + x / 2, &v0, 4);
                std::memcpy(vRow + x / 2 + 4, &v1, 4);
            }
            yRow += 2 * lumaStride;
            uRow += chromaStride;
            vRow += chromaStride;
        }
    }
}

#else

void ConvertRgb24Avx2() {}

#endif

} // namespace qelenc::convert
