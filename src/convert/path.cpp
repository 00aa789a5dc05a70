#include "convert/path.h"

namespace qelenc::convert {

namespace {

// Runs among the static constructors, which may come before the one that
// reads the processor's features: read them first.
ConversionPath BestPath() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
#endif
    return HaveAvx2() ? ConversionPath::Avx2 : ConversionPath::Sse;
}

ConversionPath conversionPath = BestPath();

} // namespace

void SetConversionPath(ConversionPath path) { conversionPath = path; }

ConversionPath CurrentConversionPath() { return conversionPath; }

#if defined(__i386__) || defined(__x86_64__)
bool HaveSse2() { return __builtin_cpu_supports("sse2"); }
bool HaveSsse3() { return __builtin_cpu_supports("ssse3"); }
#else
bool HaveSse2() { return false; }
bool HaveSsse3() { return false; }
#endif

// 32-bit mingw does not keep the stack aligned for 256-bit values: AVX2 only
// on x86-64.
#if defined(__x86_64__)
bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
bool HaveAvx2() { return false; }
#endif

} // namespace qelenc::convert
