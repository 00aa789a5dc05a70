// The one dispatch point of the conversions: a table of kernels, one per
// source format plus the preview and the frame comparison, filled from the
// processor's features when the library loads. Each family fills its own
// entries with its init function, up a ladder of instruction sets: the
// table path (lookups only, the reference), then each vector path the
// processor has, whose output is the same byte for byte.
#pragma once

#include <cstdint>

#include "convert/frame.h"

namespace qelenc::convert {

using ConvertKernel = void (*)(const FrameDescription &frame);
// The first `rows` rows of the half-size preview.
using PreviewKernel = void (*)(const FrameDescription &frame, uint8_t *buffer, int rows);
// The sum of |a[i] - b[i]| over `length` bytes, modulo 2^32.
using SadKernel = uint32_t (*)(const uint8_t *a, const uint8_t *b, uint32_t length);

struct Kernels {
    ConvertKernel convert[kSourceKinds];
    PreviewKernel preview;
    SadKernel sumAbsoluteDifferences;
};

const Kernels &CurrentKernels();

enum class ConversionPath {
    Table,  // lookups only
    Sse,    // SSE2 and SSSE3
    Avx2,   // AVX2 where written, else the SSE code (native x86-64 only)
};

// Tests and benchmarks choose; a run never changes it. At load: the best
// path the processor has.
void SetConversionPath(ConversionPath path);
ConversionPath CurrentConversionPath();

// Tests fill the table for one rung of the ladder a processor offers (a set
// of platform::CpuFeature bits, each with every set below it): the kernels a
// processor with exactly these sets would run. The caller makes sure this
// one has them. The path reads Table for none, Avx2 with AVX2, else Sse.
void SetConversionFeatures(unsigned features);

// What this processor (and build) has.
bool HaveSse2();
bool HaveSsse3();
bool HaveAvx2();

// Each family's entries for a set of platform::CpuFeature bits.
void InitRgb24Kernels(Kernels &k, unsigned features);
void InitRgb16Kernels(Kernels &k, unsigned features);
void InitPalettisedKernels(Kernels &k, unsigned features);
void InitYuvKernels(Kernels &k, unsigned features);
void InitPreviewKernels(Kernels &k, unsigned features);
void InitSadKernels(Kernels &k, unsigned features);

// The vector kernels, each file built for its instruction set (by its name)
// only where the processor family has it.
#if defined(QELENC_SSE_KERNELS)
void ConvertRgb24Ssse3(const FrameDescription &f);
void ConvertRgb555Ssse3(const FrameDescription &f);
void ConvertRgb565Ssse3(const FrameDescription &f);
void ConvertPalettised4Ssse3(const FrameDescription &f);
void ConvertPalettised6Ssse3(const FrameDescription &f);
void ConvertYuy2Sse2(const FrameDescription &f);
void ConvertUyvySse2(const FrameDescription &f);
void WritePreviewSsse3(const FrameDescription &f, uint8_t *buffer, int rows);
uint32_t SumAbsoluteDifferencesSse2(const uint8_t *a, const uint8_t *b, uint32_t length);
#endif
#if defined(QELENC_AVX2_KERNELS)
void ConvertRgb24Avx2(const FrameDescription &f);
void ConvertRgb555Avx2(const FrameDescription &f);
void ConvertRgb565Avx2(const FrameDescription &f);
void ConvertPalettised4Avx2(const FrameDescription &f);
void ConvertPalettised6Avx2(const FrameDescription &f);
void ConvertPalettised8Avx2(const FrameDescription &f);
void ConvertYuy2Avx2(const FrameDescription &f);
void ConvertUyvyAvx2(const FrameDescription &f);
void ConvertYv12Avx2(const FrameDescription &f);
void ConvertQciyAvx2(const FrameDescription &f);
uint32_t SumAbsoluteDifferencesAvx2(const uint8_t *a, const uint8_t *b, uint32_t length);
#endif

} // namespace qelenc::convert
