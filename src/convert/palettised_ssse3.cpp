// The SSSE3 path of 4- and 6-bit palettised sources: sixteen pixels of both
// rows at a time, the palette tables looked up by byte shuffles over their
// sixteen-entry chunks (as the AVX2 path does at twice the width).
#include <cstring>

#include <tmmintrin.h>

#include "convert/kernels.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

namespace {

// Sixteen palette indices of one row in pixel order, from exactly the bytes
// that hold them.
template <int bits>
inline __m128i Indices(const uint8_t *row, int x) {
    if (bits == 4) {
        // The high nibble is the left pixel.
        const __m128i nibble = _mm_set1_epi8(15);
        const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x / 2));
        return _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(packed, 4), nibble), _mm_and_si128(packed, nibble));
    }
    // Six bits: four groups of three bytes, most significant bits first.
    // Each group's 32 bits as g1 g0 g2 g1, then each index moved to its own
    // byte: bits of g0 g1 by a multiply-high, of g1 g2 by a multiply-low.
    const uint8_t *at = row + 3 * x / 4;
    uint32_t last;
    std::memcpy(&last, at + 8, 4);
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)),
                                             _mm_cvtsi32_si128(static_cast<int>(last)));
    const __m128i groups = _mm_shuffle_epi8(bytes, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m128i high =
        _mm_mulhi_epu16(_mm_and_si128(groups, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(groups, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

struct Looked {
    __m128i y, u, v;
};

// An index inside chunk k is k * 16 below its entry; the saturating add of
// 0x70 keeps an index of the chunk a valid shuffle position and sends every
// other one to 0x80 or above, which the shuffle turns into zero.
template <int chunks>
inline Looked Lookup(const PaletteTables &t, __m128i indices) {
    auto chunk = [](const uint8_t *table) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)); };
    if (chunks == 1) {
        return {_mm_shuffle_epi8(chunk(t.yFromPalette), indices), _mm_shuffle_epi8(chunk(t.uFromPalette), indices),
                _mm_shuffle_epi8(chunk(t.vFromPalette), indices)};
    }
    const __m128i keep = _mm_set1_epi8(0x70);
    const __m128i sixteen = _mm_set1_epi8(16);
    Looked out{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    __m128i rest = indices;
#pragma GCC unroll 4
    for (int k = 0; k < chunks; ++k) {
        const __m128i at = _mm_adds_epu8(rest, keep);
        out.y = _mm_or_si128(out.y, _mm_shuffle_epi8(chunk(t.yFromPalette + 16 * k), at));
        out.u = _mm_or_si128(out.u, _mm_shuffle_epi8(chunk(t.uFromPalette + 16 * k), at));
        out.v = _mm_or_si128(out.v, _mm_shuffle_epi8(chunk(t.vFromPalette + 16 * k), at));
        rest = _mm_sub_epi8(rest, sixteen);
    }
    return out;
}

template <int bits>
void ConvertRows(const FrameDescription &f) {
    constexpr int chunks = bits == 4 ? 1 : 4;
    const PaletteTables &t = *f.palette;
    const int width = f.width;
    const int pairBytes = (bits * width) / 4;
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi16(2);

    ForEachRowPair<false>(f, pairBytes / 2, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                             uint8_t *uRow, uint8_t *vRow) {
        // Widths are multiples of 16: no tail.
        for (int x = 0; x < width; x += 16) {
            const Looked a = Lookup<chunks>(t, Indices<bits>(rowA, x));
            const Looked b = Lookup<chunks>(t, Indices<bits>(rowB, x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yRow + x), a.y);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yNext + x), b.y);
            // Pairs of columns summed per row, then the rows: each
            // block's four entries, at most 1020, rounded to a mean.
            const __m128i u = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(a.u, ones), _mm_maddubs_epi16(b.u, ones)), two), 2);
            const __m128i v = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(a.v, ones), _mm_maddubs_epi16(b.v, ones)), two), 2);
            const __m128i chroma = _mm_packus_epi16(u, v);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(uRow + x / 2), chroma);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(vRow + x / 2), _mm_unpackhi_epi64(chroma, chroma));
        }
    });
}

} // namespace

void ConvertPalettised4Ssse3(const FrameDescription &f) { ConvertRows<4>(f); }

void ConvertPalettised6Ssse3(const FrameDescription &f) { ConvertRows<6>(f); }

} // namespace qelenc::convert
