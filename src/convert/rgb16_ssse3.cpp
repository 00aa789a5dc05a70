// The vector path of 16-bit RGB: eight pixels of both rows at a time. The
// 16-bit pixel tables are computed instead of looked up: each pixel's
// samples are taken at the scales of exact_terms.h, and its luma and chroma
// terms formed with the multipliers exact at those scales. No pixel's
// chroma reaches the tables' clamp, so each block's chroma is the rounded
// mean of its pixels' terms summed.
#include <cstring>

#include <tmmintrin.h>

#include "convert/kernels.h"
#include "convert/exact_terms.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

namespace {

using namespace exact;

// Eight pixels: yFromPixel16 of each, and the terms of its chroma with the
// scaled samples and multipliers of exact_terms.h: uFromGreenRed and
// vFromGreenBlue at 4 (g - r) and 4 (g - b), and b - r (scaled), twice the
// shared half.
struct Pixel {
    __m128i y, uTerm, vTerm, blueLessRed;
};

template <bool rgb565>
inline Pixel Compute(const uint8_t *words) {
    using T = Rgb16<rgb565>;
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words));
    const __m128i mask = _mm_set1_epi16(T::kMask);
    const __m128i red = rgb565 ? _mm_slli_epi16(_mm_srli_epi16(p, 11), 6) : _mm_and_si128(_mm_srli_epi16(p, 5), mask);
    const __m128i green = _mm_and_si128(p, mask);
    const __m128i blue = _mm_and_si128(_mm_slli_epi16(p, T::kBlueLeft), mask);

    Pixel out;
    out.y = _mm_add_epi16(_mm_add_epi16(_mm_mulhrs_epi16(red, _mm_set1_epi16(T::kRedM)),
                                        _mm_mulhrs_epi16(green, _mm_set1_epi16(T::kGreenM))),
                          _mm_mulhrs_epi16(blue, _mm_set1_epi16(T::kBlueM)));
    const __m128i greenLessRed = _mm_sub_epi16(green, red);
    const __m128i greenLessBlue = _mm_sub_epi16(green, blue);
    out.uTerm = _mm_mulhrs_epi16(greenLessRed, _mm_set1_epi16(T::kUM));
    out.vTerm = _mm_mulhrs_epi16(greenLessBlue, _mm_set1_epi16(T::kVM));
    out.blueLessRed = _mm_sub_epi16(greenLessRed, greenLessBlue);
    return out;
}

template <bool rgb565>
void ConvertRows(const FrameDescription &f) {
    const int width = f.width;
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i quarter = _mm_set1_epi16(1 << 13);  // mulhrs by it: (x + 2) >> 2
    const __m128i mid = _mm_set1_epi16(128);

    ForEachRowPair<false>(f, 2 * width, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                         uint8_t *uRow, uint8_t *vRow) {
        for (int x = 0; x < width; x += 8) {
            const Pixel a = Compute<rgb565>(rowA + 2 * x);
            const Pixel b = Compute<rgb565>(rowB + 2 * x);
            const __m128i luma = _mm_packus_epi16(a.y, b.y);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(yRow + x), luma);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(yNext + x), _mm_unpackhi_epi64(luma, luma));
            // Each column's two pixels, then the block's two columns by the
            // multiply-add; the shared halves enter as their exact sum, and
            // 4 * 128 as the 128 after the mean.
            const __m128i halves =
                _mm_srai_epi16(_mm_add_epi16(a.blueLessRed, b.blueLessRed), Rgb16<rgb565>::kHalfShift);
            const __m128i u = _mm_add_epi16(_mm_add_epi16(a.uTerm, b.uTerm), halves);
            const __m128i v = _mm_sub_epi16(_mm_add_epi16(a.vTerm, b.vTerm), halves);
            const __m128i sums = _mm_packs_epi32(_mm_madd_epi16(u, ones), _mm_madd_epi16(v, ones));
            const __m128i means = _mm_add_epi16(_mm_mulhrs_epi16(sums, quarter), mid);
            const __m128i uv = _mm_packus_epi16(means, means);
            const uint32_t uBytes = static_cast<uint32_t>(_mm_cvtsi128_si32(uv));
            const uint32_t vBytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(uv, 4)));
            std::memcpy(uRow + x / 2, &uBytes, 4);
            std::memcpy(vRow + x / 2, &vBytes, 4);
        }
    });
}

} // namespace

void ConvertRgb555Ssse3(const FrameDescription &f) { ConvertRows<false>(f); }

void ConvertRgb565Ssse3(const FrameDescription &f) { ConvertRows<true>(f); }

} // namespace qelenc::convert
