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

ConversionPath BestPath() { return HaveAvx2() ? ConversionPath::Avx2 : ConversionPath::Sse; }

ConversionPath conversionPath = BestPath();
Kernels kernels = Build(FeaturesOf(conversionPath));

} // namespace

const Kernels &CurrentKernels() { return kernels; }

void SetConversionPath(ConversionPath path) {
    conversionPath = path;
    kernels = Build(FeaturesOf(path));
}

ConversionPath CurrentConversionPath() { return conversionPath; }

bool HaveSse2() { return (platform::CpuFeatures() & platform::kCpuSse2) != 0; }
bool HaveSsse3() { return (platform::CpuFeatures() & platform::kCpuSsse3) != 0; }
bool HaveAvx2() { return (platform::CpuFeatures() & platform::kCpuAvx2) != 0; }

} // namespace qelenc::convert
