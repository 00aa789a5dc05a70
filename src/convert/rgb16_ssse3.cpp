// The vector path of 16-bit RGB: eight pixels of both rows at a time. The
// 16-bit pixel tables are computed instead of looked up: each pixel's
// samples are widened as the table builders widen them, and its luma and
// chroma are formed with the exact terms of the 24-bit path (see
// rgb24_ssse3.cpp), clamped per pixel as the tables hold them; each block's
// chroma is then the rounded mean of its four pixels.
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "api/encoder_state.h"
#include "convert/path.h"
#include "convert/exact_terms.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

#if defined(__i386__) || defined(__x86_64__)

namespace {

using namespace exact;

struct Pixel {
    __m128i y, u, v;  // eight pixels' table values, 16 bits each
};

// (M x + k 16384) >> S over eight 16-bit x.
template <int S>
inline __m128i Term(__m128i x, __m128i factors, __m128i k) {
    const __m128i low = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, k), factors), S);
    const __m128i high = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, k), factors), S);
    return _mm_packs_epi32(low, high);
}

inline __m128i Clamp8(__m128i v) { return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(255)), _mm_setzero_si128()); }

// Eight words as the table entries yFromPixel16, uFromPixel16, vFromPixel16.
inline Pixel Compute(const uint8_t *words, bool rgb565) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words));
    const __m128i five = _mm_set1_epi16(31);
    __m128i red, green;
    if (rgb565) {
        red = _mm_slli_epi16(_mm_srli_epi16(p, 11), 3);
        green = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(p, 5), _mm_set1_epi16(63)), 2);
    } else {
        red = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(p, 10), five), 3);
        green = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(p, 5), five), 3);
    }
    const __m128i blue = _mm_slli_epi16(_mm_and_si128(p, five), 3);

    Pixel out;
    out.y = _mm_add_epi16(_mm_add_epi16(_mm_mulhrs_epi16(red, _mm_set1_epi16(kRedM)),
                                        _mm_mulhrs_epi16(green, _mm_set1_epi16(kGreenM))),
                          _mm_mulhrs_epi16(blue, _mm_set1_epi16(kBlueM)));
    // d = (4 (B - R) + 4) >> 3; the chroma tables at 4 (G - R) and 4 (G - B).
    const __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(blue, red), 2), _mm_set1_epi16(4)), 3);
    const __m128i uTerm = Term<17>(_mm_slli_epi16(_mm_sub_epi16(green, red), 2),
                                   _mm_set1_epi32((kOffset << 16) | static_cast<uint16_t>(kUM)), _mm_set1_epi16(kUK));
    const __m128i vTerm = Term<18>(_mm_slli_epi16(_mm_sub_epi16(green, blue), 2),
                                   _mm_set1_epi32((kOffset << 16) | static_cast<uint16_t>(kVM)), _mm_set1_epi16(kVK));
    const __m128i half = _mm_set1_epi16(128);
    out.u = Clamp8(_mm_add_epi16(_mm_add_epi16(uTerm, d), half));
    out.v = Clamp8(_mm_add_epi16(_mm_sub_epi16(vTerm, d), half));
    return out;
}

// (a0 + a1 + b0 + b1 + 2) >> 2 for each of four blocks, as 32-bit values.
inline __m128i BlockMean(__m128i a, __m128i b) {
    const __m128i sums = _mm_madd_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1));
    return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(2)), 2);
}

} // namespace

void ConvertRgb16Ssse3() {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();

    const uint8_t *rowA = s.sourceFrame;
    uint8_t *yRow = s.currentPlanes->y;
    uint8_t *uRow = s.currentPlanes->u;
    uint8_t *vRow = s.currentPlanes->v;

    for (int band = 0; band < s.mbRows; ++band) {
        for (int pair = 0; pair < 8; ++pair) {
            const bool rgb565 = s.isRgb565 != 0;
            const uint8_t *rowB = rowA + 2 * s.width;
            uint8_t *yNext = yRow + lumaStride;
            for (int x = 0; x < s.width; x += 8) {
                const Pixel a = Compute(rowA + 2 * x, rgb565);
                const Pixel b = Compute(rowB + 2 * x, rgb565);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(yRow + x), _mm_packus_epi16(a.y, a.y));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(yNext + x), _mm_packus_epi16(b.y, b.y));
                const __m128i uv = _mm_packus_epi16(_mm_packs_epi32(BlockMean(a.u, b.u), BlockMean(a.v, b.v)),
                                                    _mm_setzero_si128());
                const uint32_t uBytes = static_cast<uint32_t>(_mm_cvtsi128_si32(uv));
                const uint32_t vBytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(uv, 4)));
                std::memcpy(uRow + x / 2, &uBytes, 4);
                std::memcpy(vRow + x / 2, &vBytes, 4);
            }
            rowA += 4 * s.width;
            yRow += 2 * lumaStride;
            uRow += chromaStride;
            vRow += chromaStride;
        }
    }
}

#else

void ConvertRgb16Ssse3() {}

#endif

} // namespace qelenc::convert
