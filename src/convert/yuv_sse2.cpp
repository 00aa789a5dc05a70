// The vector path of packed YUV 4:2:2: sixteen pixels of both rows at a
// time. Luma bytes are moved; each chroma pair is summed in 16 bits and
// halved, rounding down, as the table path does.
#include <emmintrin.h>

#include "convert/kernels.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

namespace {

// Luma and chroma of 16 pixels (32 bytes) as 16-bit values: YUY2 carries
// luma in the even bytes, UYVY in the odd ones.
inline void Split(const uint8_t *row, bool yuy2, __m128i *luma0, __m128i *luma1, __m128i *chroma0,
                  __m128i *chroma1) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16));
    const __m128i even0 = _mm_and_si128(p0, low), odd0 = _mm_srli_epi16(p0, 8);
    const __m128i even1 = _mm_and_si128(p1, low), odd1 = _mm_srli_epi16(p1, 8);
    *luma0 = yuy2 ? even0 : odd0;
    *luma1 = yuy2 ? even1 : odd1;
    *chroma0 = yuy2 ? odd0 : even0;
    *chroma1 = yuy2 ? odd1 : even1;
}

template <bool yuy2>
void ConvertPackedRows(const FrameDescription &f) {
    const int rowBytes = 2 * f.width;
    const __m128i lowWord = _mm_set1_epi32(0x0000FFFF);

    ForEachRowPair<false>(f, rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                        uint8_t *uRow, uint8_t *vRow) {
        for (int x = 0; x < f.width; x += 16) {
            __m128i ya0, ya1, ca0, ca1, yb0, yb1, cb0, cb1;
            Split(rowA + 2 * x, yuy2, &ya0, &ya1, &ca0, &ca1);
            Split(rowB + 2 * x, yuy2, &yb0, &yb1, &cb0, &cb1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yRow + x), _mm_packus_epi16(ya0, ya1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yNext + x), _mm_packus_epi16(yb0, yb1));
            // U V U V ... : halves of the vertical sums, rounded down.
            const __m128i c0 = _mm_srli_epi16(_mm_add_epi16(ca0, cb0), 1);
            const __m128i c1 = _mm_srli_epi16(_mm_add_epi16(ca1, cb1), 1);
            const __m128i u = _mm_packs_epi32(_mm_and_si128(c0, lowWord), _mm_and_si128(c1, lowWord));
            const __m128i v = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(uRow + x / 2), _mm_packus_epi16(u, u));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(vRow + x / 2), _mm_packus_epi16(v, v));
        }
    });
}

} // namespace

void ConvertYuy2Sse2(const FrameDescription &f) { ConvertPackedRows<true>(f); }

void ConvertUyvySse2(const FrameDescription &f) { ConvertPackedRows<false>(f); }

} // namespace qelenc::convert
