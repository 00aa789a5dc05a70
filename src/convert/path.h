// Which conversion code runs: the table path (the reference, exactly as the
// tables define every value) or a vector path, whose output is the same
// byte for byte and which runs by default where the processor has it.
#pragma once

#include <cstdint>

namespace qelenc::convert {

enum class ConversionPath {
    Table,  // lookups only
    Sse,    // SSE2 and SSSE3
    Avx2,   // AVX2 where written, else the SSE code (native x86-64 only)
};

// Tests and benchmarks choose; a run never changes it. At load: the best
// path the processor has.
void SetConversionPath(ConversionPath path);
ConversionPath CurrentConversionPath();

// What this processor (and build) has.
bool HaveSse2();
bool HaveSsse3();
bool HaveAvx2();

inline bool UseSse2() { return CurrentConversionPath() != ConversionPath::Table && HaveSse2(); }
inline bool UseSsse3() { return CurrentConversionPath() != ConversionPath::Table && HaveSsse3(); }
inline bool UseAvx2() { return CurrentConversionPath() == ConversionPath::Avx2 && HaveAvx2(); }

// The vector paths (each file compiled for its instruction set).
void ConvertRgb24Ssse3();
void ConvertRgb24Avx2();
void ConvertRgb16Ssse3();
void ConvertRgb16Avx2();
void ConvertPackedYuvAvx2(int16_t kind);
void ConvertPalettisedAvx2(int16_t bitsPerPixel);
void ConvertPalettisedSsse3(int16_t bitsPerPixel);
void ConvertYv12Avx2();
void ConvertQciyRowsAvx2();  // into padded rows
void WritePreviewSsse3(uint8_t *buffer, int rows);
void ConvertPackedYuvSse2(int16_t kind);

} // namespace qelenc::convert
