// The AVX2 kernels of the YUV sources: packed 4:2:2 takes sixteen pixels of
// both rows at a time, eight to each 128-bit lane, with the arithmetic of the
// SSE2 kernel; YV12 and padded QCIY rows are copied in 32-byte moves.
#include <immintrin.h>

#include "convert/avx2_stores.h"
#include "convert/kernels.h"
#include "convert/plane_rows.h"
#include "convert/planes.h"

namespace qelenc::convert {

namespace {

using namespace avx2;

// Luma of sixteen packed pixels as 16-bit values: YUY2 carries it in the
// even bytes, UYVY in the odd ones.
template <bool yuy2>
inline __m256i PackedLuma(__m256i pixels) {
    return yuy2 ? _mm256_and_si256(pixels, _mm256_set1_epi16(0x00FF)) : _mm256_srli_epi16(pixels, 8);
}

// (a + b) >> 1 of every byte: the rounding mean less the bit it rounded up
// by.
inline __m256i MeanRoundingDown(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

constexpr int kPackedUnused = -128;  // a shuffle position that yields zero

// Moves each lane's four U bytes, then its four V bytes, to byte `at` of the
// lane, zero elsewhere.
template <bool yuy2>
inline __m256i ChromaShuffle(int at) {
    alignas(32) int8_t m[32];
    const int u = yuy2 ? 1 : 0, v = yuy2 ? 3 : 2;
    for (int lane = 0; lane < 2; ++lane) {
        for (int i = 0; i < 16; ++i) {
            m[16 * lane + i] = kPackedUnused;
        }
        for (int k = 0; k < 4; ++k) {
            m[16 * lane + at + k] = static_cast<int8_t>(u + 4 * k);
            m[16 * lane + at + 4 + k] = static_cast<int8_t>(v + 4 * k);
        }
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(m));
}

template <bool yuy2>
void ConvertPackedRows(const FrameDescription &f) {
    const int width = f.width;
    const int rowBytes = 2 * width;
    const __m256i firstBlocks = ChromaShuffle<yuy2>(0);
    const __m256i secondBlocks = ChromaShuffle<yuy2>(8);
    // U then V of blocks in order: of one register (the last sixteen
    // pixels), and of two (blocks 8..15 at byte 8 of each lane).
    const __m256i orderOne = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i orderTwo = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);

    ForEachRowPair<false>(f, rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                        uint8_t *uRow, uint8_t *vRow) {
        // Widths are multiples of 16: 32 pixels at a time, then 16.
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            // Each register: sixteen pixels, eight to a lane.
            const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowA + 2 * x));
            const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowA + 2 * x + 32));
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowB + 2 * x));
            const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowB + 2 * x + 32));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(yRow + x),
                _mm256_permute4x64_epi64(_mm256_packus_epi16(PackedLuma<yuy2>(a0), PackedLuma<yuy2>(a1)), 0xD8));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(yNext + x),
                _mm256_permute4x64_epi64(_mm256_packus_epi16(PackedLuma<yuy2>(b0), PackedLuma<yuy2>(b1)), 0xD8));
            // Blocks 0..3 and 8..11 in the low lane, 4..7 and 12..15 in
            // the high one, U and V four at a time.
            const __m256i chroma =
                _mm256_or_si256(_mm256_shuffle_epi8(MeanRoundingDown(a0, b0), firstBlocks),
                                _mm256_shuffle_epi8(MeanRoundingDown(a1, b1), secondBlocks));
            const __m256i ordered = _mm256_permutevar8x32_epi32(chroma, orderTwo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(uRow + x / 2), _mm256_castsi256_si128(ordered));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(vRow + x / 2), _mm256_extracti128_si256(ordered, 1));
        }
        if (x < width) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowA + 2 * x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowB + 2 * x));
            StoreRows16(yRow + x, yNext + x, PackedLuma<yuy2>(a), PackedLuma<yuy2>(b));
            const __m128i uv = _mm256_castsi256_si128(
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(MeanRoundingDown(a, b), firstBlocks), orderOne));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(uRow + x / 2), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(vRow + x / 2), _mm_unpackhi_epi64(uv, uv));
        }
    });
}

// n bytes (n a multiple of 8): 32 at a time, then 16 and 8 as they remain,
// each byte moved once (overlapping moves cost store bandwidth, which is
// what a copy is bound by), nothing outside either row touched.
inline void CopyRow(uint8_t *to, const uint8_t *from, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i)));
    }
    if (i + 16 <= n) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        i += 16;
    }
    if (i < n) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + i)));
    }
}
} // namespace

void ConvertYuy2Avx2(const FrameDescription &f) { ConvertPackedRows<true>(f); }

void ConvertUyvyAvx2(const FrameDescription &f) { ConvertPackedRows<false>(f); }

void ConvertQciyAvx2(const FrameDescription &f) { CopyQciyRows<CopyRow>(f); }

void ConvertYv12Avx2(const FrameDescription &f) { CopyYv12Rows<CopyRow>(f); }

} // namespace qelenc::convert
