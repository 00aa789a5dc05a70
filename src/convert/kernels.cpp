/*
 * Selects the conversion kernels through one table, built at load from the processor's features
 * and rebuilt whenever a setter runs. A requested path is first reduced to feature bits the
 * processor reports. The current path is derived from those bits, so it can be lower than the one
 * requested.
 */
#include "convert/kernels.h"

#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

unsigned FeaturesOf(ConversionPath path) {
    const unsigned features = platform::CpuFeatures();
    switch (path) {
    case ConversionPath::Table: return 0;
    case ConversionPath::Sse: return features & (platform::kCpuSse2 | platform::kCpuSsse3);
    case ConversionPath::Avx2: return features;
    }
    return 0;
}

Kernels Build(unsigned features) {
    Kernels k{};
    InitRgb24Kernels(k, features);
    InitRgb16Kernels(k, features);
    InitPalettisedKernels(k, features);
    InitYuvKernels(k, features);
    InitPreviewKernels(k, features);
    InitSadKernels(k, features);
    return k;
}

// Sse is also the answer without any SSE: FeaturesOf then masks to 0, which builds the table path.
ConversionPath BestPath() { return HaveAvx2() ? ConversionPath::Avx2 : ConversionPath::Sse; }

// Must stay above kernels, whose initialiser reads it; definition order sets initialisation order
// here.
unsigned kernelFeatures = FeaturesOf(BestPath());
Kernels kernels = Build(kernelFeatures);

} // namespace

const Kernels &CurrentKernels() { return kernels; }

void SetConversionPath(ConversionPath path) { SetConversionFeatures(FeaturesOf(path)); }

void SetConversionFeatures(unsigned features) {
    kernelFeatures = features;
    kernels = Build(features);
}

ConversionPath CurrentConversionPath() {
    if (kernelFeatures & platform::kCpuAvx2) {
        return ConversionPath::Avx2;
    }
    return kernelFeatures != 0 ? ConversionPath::Sse : ConversionPath::Table;
}

bool HaveSse2() { return (platform::CpuFeatures() & platform::kCpuSse2) != 0; }
bool HaveSsse3() { return (platform::CpuFeatures() & platform::kCpuSsse3) != 0; }
bool HaveAvx2() { return (platform::CpuFeatures() & platform::kCpuAvx2) != 0; }

} // namespace qelenc::convert
