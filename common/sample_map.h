// BT.601 range conversion of 8-bit samples, between full range (0..255) and
// limited range (luma 16..235, chroma 16..240), rounded to nearest with no
// table: out = clamp((((v * M) >> 8) + K) >> 6). The four pairs of M and K
// were found by trying every input against the exact rational result; each
// map is exact for all 256 inputs, and widening then limiting gives every
// limited-range value back. SSE2 does 16 samples at once in 16-bit lanes
// ((v << 8) * M >> 16 is pmulhuw; every sum lies in -1160..17842), AVX2 32
// where the processor has it.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace sample_map {

struct Map {
    uint16_t m;
    int16_t k;
};

constexpr Map kLimitLuma{14071, 1056};     // round(16 + y * 219 / 255)
constexpr Map kLimitChroma{14392, 1028};   // round(128 + (c - 128) * 224 / 255)
constexpr Map kWidenLuma{19077, -1160};    // clamp(round((y - 16) * 255 / 219))
constexpr Map kWidenChroma{18650, -1101};  // clamp(round(128 + (c - 128) * 255 / 224))

inline uint8_t Apply(uint8_t v, Map map) {
    const int s = ((static_cast<int>(v) * map.m) >> 8) + map.k;
    const int out = s >> 6;  // arithmetic shift, as g++ does for negative values
    return static_cast<uint8_t>(out < 0 ? 0 : (out > 255 ? 255 : out));
}

// `count` samples from `in` to `out`, one at a time; the vector rows below
// give the same bytes.
inline void RowScalar(const uint8_t *in, uint8_t *out, size_t count, Map even, Map odd) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = Apply(in[i], i % 2 == 0 ? even : odd);
    }
}

// `count` samples from `in` to `out`; even samples by `even`, odd ones by
// `odd` (the same map for a plane; luma and chroma for packed 4:2:2).
// (SSE2 is not a given on 32-bit x86: the row is built for it and chosen at
// run time there, as everywhere.)
__attribute__((target("sse2"))) inline void RowSse2(const uint8_t *in, uint8_t *out, size_t count, Map even,
                                                    Map odd) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set_epi16(static_cast<int16_t>(odd.m), static_cast<int16_t>(even.m),
                                    static_cast<int16_t>(odd.m), static_cast<int16_t>(even.m),
                                    static_cast<int16_t>(odd.m), static_cast<int16_t>(even.m),
                                    static_cast<int16_t>(odd.m), static_cast<int16_t>(even.m));
    const __m128i k = _mm_set_epi16(odd.k, even.k, odd.k, even.k, odd.k, even.k, odd.k, even.k);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i lo = _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 8);
        __m128i hi = _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 8);
        lo = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epu16(lo, m), k), 6);
        hi = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epu16(hi, m), k), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
    }
    RowScalar(in + i, out + i, count - i, even, odd);
}

// Each 128-bit half unpacks and packs back in place, so the bytes keep
// their order and even 16-bit lanes hold even samples.
__attribute__((target("avx2"))) inline void RowAvx2(const uint8_t *in, uint8_t *out, size_t count, Map even,
                                                    Map odd) {
    const __m256i zero = _mm256_setzero_si256();
    const int pairM = static_cast<int>((static_cast<uint32_t>(odd.m) << 16) | even.m);
    const int pairK = static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(odd.k)) << 16) |
                                       static_cast<uint16_t>(even.k));
    const __m256i m = _mm256_set1_epi32(pairM), k = _mm256_set1_epi32(pairK);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i lo = _mm256_slli_epi16(_mm256_unpacklo_epi8(v, zero), 8);
        __m256i hi = _mm256_slli_epi16(_mm256_unpackhi_epi8(v, zero), 8);
        lo = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(lo, m), k), 6);
        hi = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(hi, m), k), 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_packus_epi16(lo, hi));
    }
    // i is even, so the rest keeps its parity.
    RowSse2(in + i, out + i, count - i, even, odd);
}

inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

inline bool HasSse2() {
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
}

inline void Row(const uint8_t *in, uint8_t *out, size_t count, Map even, Map odd) {
    if (HasAvx2()) {
        RowAvx2(in, out, count, even, odd);
    } else if (HasSse2()) {
        RowSse2(in, out, count, even, odd);
    } else {
        RowScalar(in, out, count, even, odd);
    }
}

// A plane of `rows` rows of `count` samples, rows `inStride` and
// `outStride` bytes apart (negative strides walk upward).
inline void Plane(const uint8_t *in, ptrdiff_t inStride, uint8_t *out, ptrdiff_t outStride, size_t count, int rows,
                  Map even, Map odd) {
    for (int r = 0; r < rows; ++r) {
        Row(in + r * inStride, out + r * outStride, count, even, odd);
    }
}

} // namespace sample_map
