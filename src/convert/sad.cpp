// The frame comparison of static-frame detection: the sum of absolute
// differences of two byte strings, in 32 bits.
#include "convert/kernels.h"
#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

uint32_t SumAbsoluteDifferencesTable(const uint8_t *a, const uint8_t *b, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int difference = a[i] - b[i];
        sum += static_cast<uint32_t>(difference < 0 ? -difference : difference);
    }
    return sum;
}

} // namespace

void InitSadKernels(Kernels &k, unsigned features) {
    k.sumAbsoluteDifferences = SumAbsoluteDifferencesTable;
#if defined(QELENC_SSE_KERNELS)
    if (!(features & platform::kCpuSse2)) {
        return;
    }
    k.sumAbsoluteDifferences = SumAbsoluteDifferencesSse2;
#endif
#if defined(QELENC_AVX2_KERNELS)
    if (!(features & platform::kCpuAvx2)) {
        return;
    }
    k.sumAbsoluteDifferences = SumAbsoluteDifferencesAvx2;
#endif
}

} // namespace qelenc::convert
