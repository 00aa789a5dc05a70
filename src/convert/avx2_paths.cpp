// The AVX2 paths (x86-64 only): 24-bit RGB, 16-bit RGB and packed YUV take
// sixteen pixels of both rows at a time, eight to each 128-bit lane, with
// the arithmetic of the SSE paths (whose files give the reasons); the
// palettised path looks up 32 pixels of each row by byte shuffles, and YV12
// rows are copied in 32-byte moves.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "state/encoder_state.h"
#include "convert/path.h"
#include "convert/exact_terms.h"
#include "convert/plane_rows.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

#if defined(__x86_64__)

namespace {

using namespace exact;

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

// Sixteen 16-bit pixels: yFromPixel16 of each, and the terms of its chroma
// with the scaled samples and multipliers of exact_terms.h: uFromGreenRed
// and vFromGreenBlue at 4 (g - r) and 4 (g - b), and b - r (scaled), twice
// the shared half.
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

} // namespace

void ConvertRgb24Avx2() {
    const state::Run &run = state::run;
    const int width = run.width;
    const int rowBytes = 3 * width;
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i uM = _mm256_set1_epi16(kUM);
    const __m256i vM = _mm256_set1_epi16(kVM);
    // The chroma terms' offsets with the 128 of the result added in.
    const __m256i uOffset = _mm256_set1_epi32(kUK * kOffset + (128 << 17));
    const __m256i vOffset = _mm256_set1_epi32(kVK * kOffset + (128 << 18));
    const __m256i four = _mm256_set1_epi32(4);

    ForEachRowPair<false>(rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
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

namespace {

template <bool rgb565>
void ConvertRgb16Rows() {
    const state::Run &run = state::run;
    const int width = run.width;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i quarter = _mm256_set1_epi16(1 << 13);  // mulhrs by it: (x + 2) >> 2
    const __m256i mid = _mm256_set1_epi16(128);

    ForEachRowPair<false>(2 * width, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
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

void ConvertRgb16Avx2() {
    if (state::run.isRgb565 != 0) {
        ConvertRgb16Rows<true>();
    } else {
        ConvertRgb16Rows<false>();
    }
}

namespace {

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
void ConvertPackedRows() {
    const state::Run &run = state::run;
    const int width = run.width;
    const int rowBytes = 2 * width;
    const __m256i firstBlocks = ChromaShuffle<yuy2>(0);
    const __m256i secondBlocks = ChromaShuffle<yuy2>(8);
    // U then V of blocks in order: of one register (the last sixteen
    // pixels), and of two (blocks 8..15 at byte 8 of each lane).
    const __m256i orderOne = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i orderTwo = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);

    ForEachRowPair<false>(rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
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

} // namespace

void ConvertPackedYuvAvx2(int16_t kind) {
    if (kind == 1) {
        ConvertPackedRows<true>();
    } else {
        ConvertPackedRows<false>();
    }
}

namespace {

// Thirty-two palette indices of one row (or sixteen, the rest zero), in
// pixel order, from exactly the bytes that hold them.
template <int bits>
inline __m256i Indices(const uint8_t *row, int x, bool half) {
    if (bits == 8) {
        if (half) {
            return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)));
        }
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + x));
    }
    if (bits == 4) {
        // The high nibble is the left pixel.
        const __m128i nibble = _mm_set1_epi8(15);
        const uint8_t *at = row + x / 2;
        const __m128i packed = half ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at))
                                    : _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i left = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
        const __m128i right = _mm_and_si128(packed, nibble);
        const __m128i first = _mm_unpacklo_epi8(left, right);
        if (half) {
            return _mm256_zextsi128_si256(first);
        }
        return _mm256_setr_m128i(first, _mm_unpackhi_epi8(left, right));
    }
    // Six bits: groups of three bytes hold four indices, most significant
    // bits first. Lane 0 takes source bytes 0..15 (groups at 0, 3, 6, 9),
    // lane 1 bytes 8..23 (groups at 12..21, that is 4, 7, 10, 13 of it).
    const uint8_t *at = row + 3 * x / 4;
    __m256i bytes;
    if (half) {
        uint32_t last;
        std::memcpy(&last, at + 8, 4);
        bytes = _mm256_zextsi128_si256(
            _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)), static_cast<int>(last), 2));
    } else {
        bytes = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 8)));
    }
    // Each group's 32 bits as g1 g0 g2 g1, then each index moved to its own
    // byte: bits of g0 g1 by a multiply-high, of g1 g2 by a multiply-low.
    const __m256i groups = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12,
                                11, 14, 13, 15, 14));
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(high, low);
}

struct Looked {
    __m256i y, u, v;
};

// The palette tables at 32 indices of each register: byte shuffles over the
// tables' sixteen-entry chunks, each chunk loaded once for all registers. An
// index inside chunk k is k * 16 below its entry; the saturating add of 0x70
// keeps an index of the chunk (0..15) a valid shuffle position and sends
// every other one to 0x80 or above, which the shuffle turns into zero.
template <int chunks, int count>
inline void Lookup(const __m256i (&indices)[count], Looked (&out)[count]) {
    const ConversionTables &t = conversionTables;
    auto chunk = [](const uint8_t *table) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
    };
    if (chunks == 1) {
        const __m256i y = chunk(t.yFromPalette), u = chunk(t.uFromPalette), v = chunk(t.vFromPalette);
        for (int r = 0; r < count; ++r) {
            out[r] = {_mm256_shuffle_epi8(y, indices[r]), _mm256_shuffle_epi8(u, indices[r]),
                      _mm256_shuffle_epi8(v, indices[r])};
        }
        return;
    }
    const __m256i keep = _mm256_set1_epi8(0x70);
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i rest[count];
    for (int r = 0; r < count; ++r) {
        out[r] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        rest[r] = indices[r];
    }
#pragma GCC unroll 4
    for (int k = 0; k < chunks; ++k) {
        __m256i at[count];
        for (int r = 0; r < count; ++r) {
            at[r] = _mm256_adds_epu8(rest[r], keep);
        }
        const __m256i y = chunk(t.yFromPalette + 16 * k);
        for (int r = 0; r < count; ++r) {
            out[r].y = _mm256_or_si256(out[r].y, _mm256_shuffle_epi8(y, at[r]));
        }
        const __m256i u = chunk(t.uFromPalette + 16 * k);
        for (int r = 0; r < count; ++r) {
            out[r].u = _mm256_or_si256(out[r].u, _mm256_shuffle_epi8(u, at[r]));
        }
        const __m256i v = chunk(t.vFromPalette + 16 * k);
        for (int r = 0; r < count; ++r) {
            out[r].v = _mm256_or_si256(out[r].v, _mm256_shuffle_epi8(v, at[r]));
            rest[r] = _mm256_sub_epi8(rest[r], sixteen);
        }
    }
}

// (sum + 2) >> 2 of each block's four entries, at most 1020: pairs of
// columns summed per row by the multiply-add, then the rows.
inline __m256i BlockMeans(__m256i rowA, __m256i rowB) {
    const __m256i ones = _mm256_set1_epi8(1);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rowA, ones),
                                                               _mm256_maddubs_epi16(rowB, ones)),
                                              _mm256_set1_epi16(2)),
                             2);
}

// 4-bit indices need one chunk, 6-bit four; 8-bit ones sixteen.
template <int bits>
void ConvertPalettisedRows() {
    constexpr int chunks = bits == 4 ? 1 : (bits == 6 ? 4 : 16);
    const state::Run &run = state::run;
    const int width = run.width;
    const int pairBytes = (bits * width) / 4;

    ForEachRowPair<false>(pairBytes / 2, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                             uint8_t *uRow, uint8_t *vRow) {
        // Widths are multiples of 16: 32 pixels at a time, then 16.
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i indices[2] = {Indices<bits>(rowA, x, false), Indices<bits>(rowB, x, false)};
            Looked rows[2];
            Lookup<chunks>(indices, rows);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(yRow + x), rows[0].y);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(yNext + x), rows[1].y);
            // U of blocks 0..7, V of 0..7, U of 8..15, V of 8..15.
            const __m256i chroma = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(BlockMeans(rows[0].u, rows[1].u), BlockMeans(rows[0].v, rows[1].v)), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(uRow + x / 2), _mm256_castsi256_si128(chroma));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(vRow + x / 2), _mm256_extracti128_si256(chroma, 1));
        }
        if (x < width) {
            // The last sixteen pixels of both rows in one register, row
            // a in the low lane.
            const __m256i indices[1] = {_mm256_inserti128_si256(
                Indices<bits>(rowA, x, true), _mm256_castsi256_si128(Indices<bits>(rowB, x, true)), 1)};
            Looked both[1];
            Lookup<chunks>(indices, both);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yRow + x), _mm256_castsi256_si128(both[0].y));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yNext + x), _mm256_extracti128_si256(both[0].y, 1));
            // Pairs of columns summed per row, then the two lanes' rows.
            const __m256i ones = _mm256_set1_epi8(1);
            const __m256i u = _mm256_maddubs_epi16(both[0].u, ones);
            const __m256i v = _mm256_maddubs_epi16(both[0].v, ones);
            const __m128i two = _mm_set1_epi16(2);
            const __m128i uMean = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)), two), 2);
            const __m128i vMean = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)), two), 2);
            const __m128i chroma = _mm_packus_epi16(uMean, vMean);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(uRow + x / 2), chroma);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(vRow + x / 2), _mm_unpackhi_epi64(chroma, chroma));
        }
    });
}

} // namespace

void ConvertPalettisedAvx2(int16_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 8: ConvertPalettisedRows<8>(); break;
    case 6: ConvertPalettisedRows<6>(); break;
    case 4: ConvertPalettisedRows<4>(); break;
    default: break;
    }
}

namespace {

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

void ConvertQciyRowsAvx2() { CopyQciyRows<CopyRow>(); }

void ConvertYv12Avx2() { CopyYv12Rows<CopyRow>(); }

#else

void ConvertRgb24Avx2() {}
void ConvertRgb16Avx2() {}
void ConvertPackedYuvAvx2(int16_t) {}
void ConvertPalettisedAvx2(int16_t) {}
void ConvertYv12Avx2() {}
void ConvertQciyRowsAvx2() {}

#endif

} // namespace qelenc::convert
