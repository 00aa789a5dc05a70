// The AVX2 kernels of palettised sources: 32 pixels of each row at a time,
// the palette tables looked up by byte shuffles over their sixteen-entry
// chunks.
#include <immintrin.h>

#include <cstring>

#include "convert/kernels.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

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
inline void Lookup(const PaletteTables &t, const __m256i (&indices)[count], Looked (&out)[count]) {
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
void ConvertPalettisedRows(const FrameDescription &f) {
    constexpr int chunks = bits == 4 ? 1 : (bits == 6 ? 4 : 16);
    const PaletteTables &t = *f.palette;
    const int width = f.width;
    const int pairBytes = (bits * width) / 4;

    ForEachRowPair<false>(f, pairBytes / 2, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                             uint8_t *uRow, uint8_t *vRow) {
        // Widths are multiples of 16: 32 pixels at a time, then 16.
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i indices[2] = {Indices<bits>(rowA, x, false), Indices<bits>(rowB, x, false)};
            Looked rows[2];
            Lookup<chunks>(t, indices, rows);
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
            Lookup<chunks>(t, indices, both);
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

void ConvertPalettised4Avx2(const FrameDescription &f) { ConvertPalettisedRows<4>(f); }

void ConvertPalettised6Avx2(const FrameDescription &f) { ConvertPalettisedRows<6>(f); }

void ConvertPalettised8Avx2(const FrameDescription &f) { ConvertPalettisedRows<8>(f); }

} // namespace qelenc::convert
