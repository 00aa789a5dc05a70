// The AVX2 paths (x86-64 only): 24-bit RGB, 16-bit RGB and packed YUV take
// sixteen pixels of both rows at a time, eight to each 128-bit lane, with
// the arithmetic of the SSE paths (whose files give the reasons); the
// palettised path gathers palette words.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "api/encoder_state.h"
#include "convert/path.h"
#include "convert/exact_terms.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

#if defined(__x86_64__)

namespace {

using namespace exact;

struct Pixels {
    __m256i y, u, v;
};

template <int S>
inline __m256i Term(__m256i x, __m256i factors, __m256i k) {
    const __m256i low = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(x, k), factors), S);
    const __m256i high = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(x, k), factors), S);
    return _mm256_packs_epi32(low, high);
}

inline __m256i Clamp8(__m256i v) {
    return _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(255)), _mm256_setzero_si256());
}

inline Pixels Compute(const uint8_t *words, bool rgb565) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    const __m256i five = _mm256_set1_epi16(31);
    __m256i red, green;
    if (rgb565) {
        red = _mm256_slli_epi16(_mm256_srli_epi16(p, 11), 3);
        green = _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(p, 5), _mm256_set1_epi16(63)), 2);
    } else {
        red = _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(p, 10), five), 3);
        green = _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(p, 5), five), 3);
    }
    const __m256i blue = _mm256_slli_epi16(_mm256_and_si256(p, five), 3);
    Pixels out;
    out.y = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(red, _mm256_set1_epi16(kRedM)),
                                              _mm256_mulhrs_epi16(green, _mm256_set1_epi16(kGreenM))),
                             _mm256_mulhrs_epi16(blue, _mm256_set1_epi16(kBlueM)));
    const __m256i d = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(blue, red), 2), _mm256_set1_epi16(4)), 3);
    const __m256i uTerm = Term<17>(_mm256_slli_epi16(_mm256_sub_epi16(green, red), 2),
                                   _mm256_set1_epi32((kOffset << 16) | static_cast<uint16_t>(kUM)),
                                   _mm256_set1_epi16(kUK));
    const __m256i vTerm = Term<18>(_mm256_slli_epi16(_mm256_sub_epi16(green, blue), 2),
                                   _mm256_set1_epi32((kOffset << 16) | static_cast<uint16_t>(kVM)),
                                   _mm256_set1_epi16(kVK));
    const __m256i half = _mm256_set1_epi16(128);
    out.u = Clamp8(_mm256_add_epi16(_mm256_add_epi16(uTerm, d), half));
    out.v = Clamp8(_mm256_sub_epi16(_mm256_add_epi16(vTerm, half), d));
    return out;
}

// Sixteen 16-bit values, eight to a lane, stored as bytes in order.
inline void StoreBytes16(uint8_t *to, __m256i values) {
    const __m256i bytes = _mm256_packus_epi16(values, values);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                     _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
}

// Eight 32-bit values, four to a lane, stored as bytes in order.
inline void StoreBytes8(uint8_t *to, __m256i values) {
    const __m256i words = _mm256_packs_epi32(values, values);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    std::memcpy(to, &low, 4);
    std::memcpy(to + 4, &high, 4);
}

constexpr int8_t Z = -128;

struct Channels {
    __m256i blue, green, red;
};

inline __m256i Gather(__m256i lo, __m256i hi, __m256i fromLo, __m256i fromHi) {
    return _mm256_or_si256(_mm256_shuffle_epi8(lo, fromLo), _mm256_shuffle_epi8(hi, fromHi));
}

// Pixels 0..7 in the low lane, 8..15 in the high one; 48 bytes read exactly.
inline Channels LoadRgb24(const uint8_t *pixels) {
    const __m256i lo = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 24)), 1);
    const __m256i hi = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + 16))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels + 40)), 1);
    const __m256i blue = Gather(lo, hi,
                                _mm256_setr_epi8(0, Z, 3, Z, 6, Z, 9, Z, 12, Z, 15, Z, Z, Z, Z, Z, 0, Z, 3, Z, 6, Z, 9, Z,
                                                 12, Z, 15, Z, Z, Z, Z, Z),
                                _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 2, Z, 5, Z, Z, Z, Z, Z, Z, Z, Z, Z,
                                                 Z, Z, Z, Z, 2, Z, 5, Z));
    const __m256i green = Gather(lo, hi,
                                 _mm256_setr_epi8(1, Z, 4, Z, 7, Z, 10, Z, 13, Z, Z, Z, Z, Z, Z, Z, 1, Z, 4, Z, 7, Z, 10,
                                                  Z, 13, Z, Z, Z, Z, Z, Z, Z),
                                 _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z, 3, Z, 6, Z, Z, Z, Z, Z, Z, Z, Z, Z,
                                                  Z, Z, 0, Z, 3, Z, 6, Z));
    const __m256i red = Gather(lo, hi,
                               _mm256_setr_epi8(2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z, 2, Z, 5, Z, 8, Z, 11, Z,
                                                14, Z, Z, Z, Z, Z, Z, Z),
                               _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, Z, 4, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z,
                                                Z, 1, Z, 4, Z, 7, Z));
    return {blue, green, red};
}

inline __m256i Luma(const Channels &c) {
    const __m256i red = _mm256_mulhrs_epi16(c.red, _mm256_set1_epi16(kRedM));
    const __m256i green = _mm256_mulhrs_epi16(c.green, _mm256_set1_epi16(kGreenM));
    const __m256i blue = _mm256_mulhrs_epi16(c.blue, _mm256_set1_epi16(kBlueM));
    return _mm256_add_epi16(_mm256_add_epi16(red, green), blue);
}

} // namespace

void ConvertRgb24Avx2() {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const int rowBytes = 3 * s.width;
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i uM = _mm256_set1_epi16(kUM);
    const __m256i vM = _mm256_set1_epi16(kVM);
    const __m256i uOffset = _mm256_set1_epi32(kUK * kOffset);
    const __m256i vOffset = _mm256_set1_epi32(kVK * kOffset);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i half = _mm256_set1_epi32(128);

    const uint8_t *source = s.sourceFrame;
    uint8_t *yRow = s.currentPlanes->y;
    uint8_t *uRow = s.currentPlanes->u;
    uint8_t *vRow = s.currentPlanes->v;

    for (int band = 0; band < s.mbRows; ++band) {
        for (int pair = 0; pair < 8; ++pair) {
            // Both rows straight from the source, which is still read once,
            // forward: the copy through rowBuffer would be a second pass.
            const uint8_t *rowA = source;
            const uint8_t *rowB = source + rowBytes;
            source += 2 * rowBytes;
            uint8_t *yNext = yRow + lumaStride;
            // Widths are multiples of 16: sixteen pixels at a time, no tail.
            for (int x = 0; x < s.width; x += 16) {
                const Channels a = LoadRgb24(rowA + 3 * x);
                const Channels b = LoadRgb24(rowB + 3 * x);
                StoreBytes16(yRow + x, Luma(a));
                StoreBytes16(yNext + x, Luma(b));

                // Per lane, the four blocks of its eight columns: column sums
                // of both rows, their differences (within +-510 in 16 bits),
                // and each block's pair of columns added by the multiply-add,
                // which applies M to both at once: M x0 + M x1 = M (x0 + x1).
                const __m256i red = _mm256_add_epi16(a.red, b.red);
                const __m256i green = _mm256_add_epi16(a.green, b.green);
                const __m256i blue = _mm256_add_epi16(a.blue, b.blue);
                const __m256i d = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(blue, red), one), four), 3);
                const __m256i uTerm = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(green, red), uM), uOffset), 17);
                const __m256i vTerm = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi16(green, blue), vM), vOffset), 18);
                StoreBytes8(uRow + x / 2, _mm256_add_epi32(_mm256_add_epi32(uTerm, d), half));
                StoreBytes8(vRow + x / 2, _mm256_add_epi32(_mm256_sub_epi32(vTerm, d), half));
            }
            yRow += 2 * lumaStride;
            uRow += chromaStride;
            vRow += chromaStride;
        }
    }
}

void ConvertRgb16Avx2() {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i two = _mm256_set1_epi32(2);

    const uint8_t *rowA = s.sourceFrame;
    uint8_t *yRow = s.currentPlanes->y;
    uint8_t *uRow = s.currentPlanes->u;
    uint8_t *vRow = s.currentPlanes->v;
    for (int band = 0; band < s.mbRows; ++band) {
        for (int pair = 0; pair < 8; ++pair) {
            const bool rgb565 = s.isRgb565 != 0;
            const uint8_t *rowB = rowA + 2 * s.width;
            uint8_t *yNext = yRow + lumaStride;
            for (int x = 0; x < s.width; x += 16) {
                const Pixels a = Compute(rowA + 2 * x, rgb565);
                const Pixels b = Compute(rowB + 2 * x, rgb565);
                StoreBytes16(yRow + x, a.y);
                StoreBytes16(yNext + x, b.y);
                const __m256i u = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_add_epi16(a.u, b.u), one), two), 2);
                const __m256i v = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_add_epi16(a.v, b.v), one), two), 2);
                StoreBytes8(uRow + x / 2, u);
                StoreBytes8(vRow + x / 2, v);
            }
            rowA += 4 * s.width;
            yRow += 2 * lumaStride;
            uRow += chromaStride;
            vRow += chromaStride;
        }
    }
}

void ConvertPackedYuvAvx2(int16_t kind) {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const int rowBytes = 2 * s.width;
    const bool yuy2 = kind == 1;
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i lowWord = _mm256_set1_epi32(0x0000FFFF);

    const uint8_t *source = s.sourceFrame;
    uint8_t *yRow = s.currentPlanes->y;
    uint8_t *uRow = s.currentPlanes->u;
    uint8_t *vRow = s.currentPlanes->v;
    for (int band = 0; band < s.mbRows; ++band) {
        for (int pair = 0; pair < 8; ++pair) {
            const uint8_t *rowA = source;
            const uint8_t *rowB = source + rowBytes;
            source += 2 * rowBytes;
            uint8_t *yNext = yRow + lumaStride;
            for (int x = 0; x < s.width; x += 16) {
                // Sixteen pixels of each row: 32 bytes, eight pixels to a lane.
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowA + 2 * x));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rowB + 2 * x));
                const __m256i aEven = _mm256_and_si256(a, low), aOdd = _mm256_srli_epi16(a, 8);
                const __m256i bEven = _mm256_and_si256(b, low), bOdd = _mm256_srli_epi16(b, 8);
                StoreBytes16(yRow + x, yuy2 ? aEven : aOdd);
                StoreBytes16(yNext + x, yuy2 ? bEven : bOdd);
                const __m256i chroma = _mm256_srli_epi16(yuy2 ? _mm256_add_epi16(aOdd, bOdd) : _mm256_add_epi16(aEven, bEven), 1);
                StoreBytes8(uRow + x / 2, _mm256_and_si256(chroma, lowWord));
                StoreBytes8(vRow + x / 2, _mm256_srli_epi32(chroma, 16));
            }
            yRow += 2 * lumaStride;
            uRow += chromaStride;
            vRow += chromaStride;
        }
    }
}

// Palettised sources of 8 and 4 bits: each index's palette word gathered
// (see ConversionTables::paletteWords), the four words of a block summed.
void ConvertPalettisedAvx2(int16_t bitsPerPixel) {
    const api::EncoderState &s = api::encoderState;
    const int *words = reinterpret_cast<const int *>(conversionTables.paletteWords);
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const int pairBytes = (bitsPerPixel * s.width) / 4;
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i field = _mm256_set1_epi32(1023);
    const __m256i two = _mm256_set1_epi32(2);
    const __m128i nibble = _mm_set1_epi8(15);
    // Byte 0 of each 32-bit value into the lane's first four bytes.
    const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                                -128, -128, -128, 0, 4, 8, 12, -128, -128, -128, -128, -128, -128,
                                                -128, -128, -128, -128, -128, -128);

    // Sixteen indices of one row in pixel order.
    auto indices = [&](const uint8_t *row, int x) {
        if (bitsPerPixel == 8) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        }
        const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x / 2));
        return _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(packed, 4), nibble), _mm_and_si128(packed, nibble));
    };
    auto gather = [&](__m128i index8) {
        return _mm256_i32gather_epi32(words, _mm256_cvtepu8_epi32(index8), 4);
    };
    // Eight 32-bit values in order, as eight bytes.
    auto storeBytes = [&](uint8_t *to, __m256i values) {
        const __m256i bytes = _mm256_shuffle_epi8(values, firstBytes);
        const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        std::memcpy(to, &low, 4);
        std::memcpy(to + 4, &high, 4);
    };

    const uint8_t *source = s.sourceFrame;
    uint8_t *yRow = s.currentPlanes->y;
    uint8_t *uRow = s.currentPlanes->u;
    uint8_t *vRow = s.currentPlanes->v;
    for (int band = 0; band < s.mbRows; ++band) {
        for (int pair = 0; pair < 8; ++pair) {
            const uint8_t *rowA = source;
            const uint8_t *rowB = source + pairBytes / 2;
            source += pairBytes;
            uint8_t *yNext = yRow + lumaStride;
            for (int x = 0; x < s.width; x += 16) {
                const __m128i ia = indices(rowA, x);
                const __m128i ib = indices(rowB, x);
                const __m256i a0 = gather(ia), a1 = gather(_mm_srli_si128(ia, 8));
                const __m256i b0 = gather(ib), b1 = gather(_mm_srli_si128(ib, 8));
                storeBytes(yRow + x, _mm256_and_si256(a0, lowByte));
                storeBytes(yRow + x + 8, _mm256_and_si256(a1, lowByte));
                storeBytes(yNext + x, _mm256_and_si256(b0, lowByte));
                storeBytes(yNext + x + 8, _mm256_and_si256(b1, lowByte));
                // Block sums: adjacent columns added, blocks back in order.
                const __m256i sums = _mm256_permute4x64_epi64(
                    _mm256_hadd_epi32(_mm256_add_epi32(a0, b0), _mm256_add_epi32(a1, b1)), 0xD8);
                const __m256i u = _mm256_srli_epi32(
                    _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(sums, 10), field), two), 2);
                const __m256i v = _mm256_srli_epi32(
                    _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(sums, 20), field), two), 2);
                storeBytes(uRow + x / 2, u);
                storeBytes(vRow + x / 2, v);
            }
            yRow += 2 * lumaStride;
            uRow += chromaStride;
            vRow += chromaStride;
        }
    }
}

#else

void ConvertRgb24Avx2() {}
void ConvertRgb16Avx2() {}
void ConvertPackedYuvAvx2(int16_t) {}
void ConvertPalettisedAvx2(int16_t) {}

#endif

} // namespace qelenc::convert
