// The AVX2 kernels of 16-bit RGB: sixteen pixels of both rows at a time,
// eight to each 128-bit lane, with the arithmetic of the SSSE3 kernels
// (whose file gives the reasons).
#include <immintrin.h>

#include "convert/avx2_stores.h"
#include "convert/exact_terms.h"
#include "convert/kernels.h"
#include "convert/planes.h"

namespace qelenc::convert {

namespace {

using namespace exact;
using namespace avx2;

// Sixteen 16-bit pixels: yFromPixel16 of each, and the terms of its chroma,
// uFromGreenRed and vFromGreenBlue at 4 (g - r) and 4 (g - b), and b - r
// (scaled), twice the shared half.
struct Pixels {
    __m256i y, uTerm, vTerm, blueLessRed;
};

template <bool rgb565>
inline Pixels Compute(const uint8_t *words) {
    using T = Rgb16<rgb565>;
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    const __m256i mask = _mm256_set1_epi16(T::kMask);
    const __m256i red =
        rgb565 ? _mm256_slli_epi16(_mm256_srli_epi16(p, 11), 6) : _mm256_and_si256(_mm256_srli_epi16(p, 5), mask);
    const __m256i green = _mm256_and_si256(p, mask);
    const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(p, T::kBlueLeft), mask);
    Pixels out;
    out.y = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(red, _mm256_set1_epi16(T::kRedM)),
                                              _mm256_mulhrs_epi16(green, _mm256_set1_epi16(T::kGreenM))),
                             _mm256_mulhrs_epi16(blue, _mm256_set1_epi16(T::kBlueM)));
    const __m256i greenLessRed = _mm256_sub_epi16(green, red);
    const __m256i greenLessBlue = _mm256_sub_epi16(green, blue);
    out.uTerm = _mm256_mulhrs_epi16(greenLessRed, _mm256_set1_epi16(T::kUM));
    out.vTerm = _mm256_mulhrs_epi16(greenLessBlue, _mm256_set1_epi16(T::kVM));
    out.blueLessRed = _mm256_sub_epi16(greenLessRed, greenLessBlue);
    return out;
}

template <bool rgb565>
void ConvertRgb16Rows(const FrameDescription &f) {
    const int width = f.width;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i quarter = _mm256_set1_epi16(1 << 13);  // mulhrs by it: (x + 2) >> 2
    const __m256i mid = _mm256_set1_epi16(128);

    ForEachRowPair<false>(f, 2 * width, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                         uint8_t *uRow, uint8_t *vRow) {
        // One count, in blocks, for every address.
        for (ptrdiff_t block = 0; block < width / 2; block += 8) {
            const Pixels a = Compute<rgb565>(rowA + 4 * block);
            const Pixels b = Compute<rgb565>(rowB + 4 * block);
            StoreRows16(yRow + 2 * block, yNext + 2 * block, a.y, b.y);
            // Each column's two pixels, then the block's two columns by the
            // multiply-add; the shared halves enter as their exact sum, and
            // 4 * 128 as the 128 after the mean.
            const __m256i halves =
                _mm256_srai_epi16(_mm256_add_epi16(a.blueLessRed, b.blueLessRed), Rgb16<rgb565>::kHalfShift);
            const __m256i u = _mm256_add_epi16(_mm256_add_epi16(a.uTerm, b.uTerm), halves);
            const __m256i v = _mm256_sub_epi16(_mm256_add_epi16(a.vTerm, b.vTerm), halves);
            const __m256i sums = _mm256_packs_epi32(_mm256_madd_epi16(u, ones), _mm256_madd_epi16(v, ones));
            StoreChromaWords8(uRow + block, vRow + block,
                              _mm256_add_epi16(_mm256_mulhrs_epi16(sums, quarter), mid));
        }
    });
}


} // namespace

void ConvertRgb555Avx2(const FrameDescription &f) { ConvertRgb16Rows<false>(f); }

void ConvertRgb565Avx2(const FrameDescription &f) { ConvertRgb16Rows<true>(f); }

} // namespace qelenc::convert
