// The AVX2 kernel of 24-bit RGB: sixteen pixels of both rows at a time,
// eight to each 128-bit lane, with the arithmetic of the SSSE3 kernel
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

// Byte shuffles that gather samples of the eight pixels of each lane from
// two registers, loaded 16 bytes apart: x holds source bytes 0..31, y bytes
// 16..47, so lane 0 finds pixels 0..7 (bytes 0..23) in x's 0..15 and y's
// 16..31, lane 1 pixels 8..15 (bytes 24..47) in x's 16..31 and y's 32..47.
// Pixel k's word takes sample `low` (0 blue, 1 green, 2 red) in its low byte
// and sample `high` (or zero, -1) in its high byte.
struct SampleMasks {
    int8_t fromX[32];
    int8_t fromY[32];
};

constexpr SampleMasks MakeSampleMasks(int low, int high) {
    SampleMasks m{};
    for (int lane = 0; lane < 2; ++lane) {
        for (int k = 0; k < 8; ++k) {
            for (int half = 0; half < 2; ++half) {
                const int c = half == 0 ? low : high;
                const int to = 16 * lane + 2 * k + half;
                m.fromX[to] = -128;
                m.fromY[to] = -128;
                if (c < 0) {
                    continue;
                }
                const int at = 24 * lane + 3 * k + c;  // source byte
                const int xByte = at - 16 * lane;
                if (xByte < 16) {
                    m.fromX[to] = static_cast<int8_t>(xByte);
                } else {
                    m.fromY[to] = static_cast<int8_t>(at - 16 - 16 * lane);
                }
            }
        }
    }
    return m;
}

constexpr SampleMasks kBlueRed = MakeSampleMasks(0, 2);
constexpr SampleMasks kGreen = MakeSampleMasks(1, -1);

struct Channels {
    __m256i blue, green, red;
};

inline __m256i Samples(__m256i x, __m256i y, const SampleMasks &m) {
    const __m256i fromX = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m.fromX));
    const __m256i fromY = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m.fromY));
    return _mm256_or_si256(_mm256_shuffle_epi8(x, fromX), _mm256_shuffle_epi8(y, fromY));
}

// Pixels 0..7 in the low lane, 8..15 in the high one; 48 bytes read exactly.
inline Channels LoadRgb24(const uint8_t *pixels) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pixels));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pixels + 16));
    const __m256i blueRed = Samples(x, y, kBlueRed);
    return {_mm256_and_si256(blueRed, _mm256_set1_epi16(0xFF)), Samples(x, y, kGreen), _mm256_srli_epi16(blueRed, 8)};
}

inline __m256i Luma(const Channels &c) {
    const __m256i red = _mm256_mulhrs_epi16(c.red, _mm256_set1_epi16(kRedM));
    const __m256i green = _mm256_mulhrs_epi16(c.green, _mm256_set1_epi16(kGreenM));
    const __m256i blue = _mm256_mulhrs_epi16(c.blue, _mm256_set1_epi16(kBlueM));
    return _mm256_add_epi16(_mm256_add_epi16(red, green), blue);
}


void ConvertRgb24Rows(const FrameDescription &f) {
    const int width = f.width;
    const int rowBytes = 3 * width;
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i uM = _mm256_set1_epi16(kUM);
    const __m256i vM = _mm256_set1_epi16(kVM);
    // The chroma terms' offsets with the 128 of the result added in.
    const __m256i uOffset = _mm256_set1_epi32(kUK * kOffset + (128 << 17));
    const __m256i vOffset = _mm256_set1_epi32(kVK * kOffset + (128 << 18));
    const __m256i four = _mm256_set1_epi32(4);

    ForEachRowPair<false>(f, rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                        uint8_t *uRow, uint8_t *vRow) {
        // Widths are multiples of 16: sixteen pixels at a time, no tail;
        // one count, in blocks, for every address.
        for (ptrdiff_t block = 0; block < width / 2; block += 8) {
            const Channels a = LoadRgb24(rowA + 6 * block);
            const Channels b = LoadRgb24(rowB + 6 * block);
            StoreRows16(yRow + 2 * block, yNext + 2 * block, Luma(a), Luma(b));

            // Per lane, the four blocks of its eight columns: column sums
            // of both rows, their differences (within +-510 in 16 bits),
            // and each block's pair of columns added by the multiply-add,
            // which applies M to both at once: M x0 + M x1 = M (x0 + x1).
            const __m256i red = _mm256_add_epi16(a.red, b.red);
            const __m256i green = _mm256_add_epi16(a.green, b.green);
            const __m256i blue = _mm256_add_epi16(a.blue, b.blue);
            const __m256i d = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(blue, red), one), four), 3);
            const __m256i u = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(green, red), uM), uOffset), 17);
            const __m256i v = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(green, blue), vM), vOffset), 18);
            StoreChroma8(uRow + block, vRow + block, _mm256_add_epi32(u, d), _mm256_sub_epi32(v, d));
        }
    });
}

} // namespace

void ConvertRgb24Avx2(const FrameDescription &f) { ConvertRgb24Rows(f); }

} // namespace qelenc::convert
