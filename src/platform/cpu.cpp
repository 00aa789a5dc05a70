#include "platform/cpu.h"

namespace qelenc::platform {

unsigned CpuFeatures() {
    unsigned features = 0;
#if defined(__i386__) || defined(__x86_64__)
    // May run among the static constructors, before the one that reads the
    // processor's features: read them first.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        features |= kCpuSse2;
    }
    if (__builtin_cpu_supports("ssse3")) {
        features |= kCpuSsse3;
    }
#endif
    // 32-bit mingw does not keep the stack aligned for 256-bit values: AVX2
    // only on x86-64.
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        features |= kCpuAvx2;
    }
#endif
    return features;
}

} // namespace qelenc::platform
