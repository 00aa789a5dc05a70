// The vector path of 24-bit RGB: eight pixels of both rows at a time. Each
// table term is computed in the integer form of exact_terms.h, chosen so that
// the result equals the table entry for every index the conversion uses
// (checked over each whole domain by the tests), and the clamp is the
// saturation of the packing.
#include <cstring>

#include <tmmintrin.h>

#include "convert/kernels.h"
#include "convert/exact_terms.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

namespace {

using namespace exact;

// Samples of eight pixels from 24 bytes (lo: 0..15, hi: 16..23) as 16-bit
// values: blue in the low byte of each word and red in the high byte of a
// first register, green alone in a second.
constexpr int8_t Z = -128;

inline __m128i Gather(__m128i lo, __m128i hi, __m128i fromLo, __m128i fromHi) {
    return _mm_or_si128(_mm_shuffle_epi8(lo, fromLo), _mm_shuffle_epi8(hi, fromHi));
}

struct Channels {
    __m128i blue, green, red;
};

// Eight pixels, 24 bytes read exactly.
inline Channels Load(const uint8_t *pixels) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + 16));
    const __m128i blueRed = Gather(lo, hi, _mm_setr_epi8(0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, Z, Z, Z, Z, Z),
                                   _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, 2, 4, 5, 7));
    const __m128i green = Gather(lo, hi, _mm_setr_epi8(1, Z, 4, Z, 7, Z, 10, Z, 13, Z, Z, Z, Z, Z, Z, Z),
                                 _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z, 3, Z, 6, Z));
    return {_mm_and_si128(blueRed, _mm_set1_epi16(0xFF)), green, _mm_srli_epi16(blueRed, 8)};
}

inline __m128i Luma(const Channels &c) {
    const __m128i red = _mm_mulhrs_epi16(c.red, _mm_set1_epi16(kRedM));
    const __m128i green = _mm_mulhrs_epi16(c.green, _mm_set1_epi16(kGreenM));
    const __m128i blue = _mm_mulhrs_epi16(c.blue, _mm_set1_epi16(kBlueM));
    return _mm_add_epi16(_mm_add_epi16(red, green), blue);
}

} // namespace

void ConvertRgb24Ssse3(const FrameDescription &f) {
    const int rowBytes = 3 * f.width;
    const __m128i one = _mm_set1_epi16(1);
    const __m128i uM = _mm_set1_epi16(kUM);
    const __m128i vM = _mm_set1_epi16(kVM);
    // The chroma terms' offsets with the 128 of the result added in.
    const __m128i uOffset = _mm_set1_epi32(kUK * kOffset + (128 << 17));
    const __m128i vOffset = _mm_set1_epi32(kVK * kOffset + (128 << 18));
    const __m128i four = _mm_set1_epi32(4);

    ForEachRowPair<false>(f, rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                        uint8_t *uRow, uint8_t *vRow) {
        // Widths are multiples of 16: eight pixels at a time, no tail.
        for (int x = 0; x < f.width; x += 8) {
            const Channels a = Load(rowA + 3 * x);
            const Channels b = Load(rowB + 3 * x);
            const __m128i luma = _mm_packus_epi16(Luma(a), Luma(b));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(yRow + x), luma);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(yNext + x), _mm_unpackhi_epi64(luma, luma));

            // Column sums of both rows, their differences (within +-510
            // in 16 bits), and each block's pair of columns added by the
            // multiply-add, which applies M to both: M x0 + M x1 = M x.
            const __m128i red = _mm_add_epi16(a.red, b.red);
            const __m128i green = _mm_add_epi16(a.green, b.green);
            const __m128i blue = _mm_add_epi16(a.blue, b.blue);
            const __m128i d = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_sub_epi16(blue, red), one), four), 3);
            const __m128i uTerm =
                _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_sub_epi16(green, red), uM), uOffset), 17);
            const __m128i vTerm =
                _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_sub_epi16(green, blue), vM), vOffset), 18);
            const __m128i u = _mm_add_epi32(uTerm, d);
            const __m128i v = _mm_sub_epi32(vTerm, d);
            const __m128i uv = _mm_packus_epi16(_mm_packs_epi32(u, v), _mm_setzero_si128());
            const uint32_t uBytes = static_cast<uint32_t>(_mm_cvtsi128_si32(uv));
            const uint32_t vBytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(uv, 4)));
            std::memcpy(uRow + x / 2, &uBytes, 4);
            std::memcpy(vRow + x / 2, &vBytes, 4);
        }
    });
}


} // namespace qelenc::convert
