// The vector path of the preview: eight preview pixels at a time. Each
// preview table term trunc(c (s - 128)) is formed as the sign of s - 128
// times floor(|c| |s - 128|), the floor as (|s - 128| M) >> S, exact for
// every sample 0..255 (the tests run them all); the clamp is the saturation
// of the packing.
#include <cstring>

#include <tmmintrin.h>

#include "convert/convert.h"
#include "convert/kernels.h"

namespace qelenc::convert {

namespace {

// floor(a M / 2^S) as the high half of (a << (16 - S)) M: 1.772, 0.34414,
// 0.71414 and 1.402.
inline __m128i Floor(__m128i magnitude, int shift, int16_t m) {
    return _mm_mulhi_epu16(_mm_sll_epi16(magnitude, _mm_cvtsi32_si128(16 - shift)), _mm_set1_epi16(m));
}

constexpr int8_t Z = -128;

} // namespace

void WritePreviewSsse3(const FrameDescription &f, uint8_t *buffer, int rows) {
    const int lumaStride = f.lumaStride;
    const int chromaStride = f.chromaStride;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    // Output byte k is channel k % 3 of pixel k / 3: blue and green from
    // [B0..B7 G0..G7], red from [R0..R7].
    const __m128i fromBgLo = _mm_setr_epi8(0, 8, Z, 1, 9, Z, 2, 10, Z, 3, 11, Z, 4, 12, Z, 5);
    const __m128i fromRLo = _mm_setr_epi8(Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z);
    const __m128i fromBgHi = _mm_setr_epi8(13, Z, 6, 14, Z, 7, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i fromRHi = _mm_setr_epi8(Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z);

    const uint8_t *yRow = f.planes.y;
    const uint8_t *uRow = f.planes.u;
    const uint8_t *vRow = f.planes.v;
    uint8_t *out = buffer;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < f.halfWidth; j += 8) {
            // The top-left luma sample of each block: the even columns.
            const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(yRow + 2 * j)), lowBytes);
            const __m128i u = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(uRow + j)), zero), centre);
            const __m128i v = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(vRow + j)), zero), centre);
            const __m128i uMagnitude = _mm_abs_epi16(u);
            const __m128i vMagnitude = _mm_abs_epi16(v);
            const __m128i negativeU = _mm_sub_epi16(zero, u);
            const __m128i negativeV = _mm_sub_epi16(zero, v);
            const __m128i bFromU = _mm_sign_epi16(Floor(uMagnitude, 11, 3629), u);
            const __m128i gFromU = _mm_sign_epi16(Floor(uMagnitude, 11, 705), negativeU);
            const __m128i gFromV = _mm_sign_epi16(Floor(vMagnitude, 10, 731), negativeV);
            const __m128i rFromV = _mm_sign_epi16(Floor(vMagnitude, 13, 11485), v);

            const __m128i blue = _mm_add_epi16(y, bFromU);
            const __m128i green = _mm_add_epi16(_mm_add_epi16(y, gFromU), gFromV);
            const __m128i red = _mm_add_epi16(y, rFromV);
            const __m128i blueGreen = _mm_packus_epi16(blue, green);
            const __m128i redBytes = _mm_packus_epi16(red, red);
            const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(blueGreen, fromBgLo), _mm_shuffle_epi8(redBytes, fromRLo));
            const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(blueGreen, fromBgHi), _mm_shuffle_epi8(redBytes, fromRHi));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), hi);
            out += 24;
        }
        yRow += 2 * lumaStride;
        uRow += chromaStride;
        vRow += chromaStride;
    }
}


} // namespace qelenc::convert
