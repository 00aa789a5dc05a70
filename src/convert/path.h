// Which conversion code runs: the table path (the reference, exactly as the
// tables define every value) or the vector path, whose output is the same
// byte for byte and which runs by default where the processor has it.
#pragma once

#include <cstdint>

namespace qelenc::convert {

enum class ConversionPath { Table, Vector };

// Tests and benchmarks choose; a run never changes it.
void SetConversionPath(ConversionPath path);
ConversionPath CurrentConversionPath();

// The vector paths available on this processor.
bool HaveSse2();
bool HaveSsse3();

inline bool UseSse2() { return CurrentConversionPath() == ConversionPath::Vector && HaveSse2(); }
inline bool UseSsse3() { return CurrentConversionPath() == ConversionPath::Vector && HaveSsse3(); }

// The vector paths (each file compiled for its instruction set).
void ConvertRgb24Ssse3();
void ConvertPackedYuvSse2(int16_t kind);

} // namespace qelenc::convert
