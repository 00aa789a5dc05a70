// The vector instruction sets that this processor has and that this build
// can use.
#pragma once

namespace qelenc::platform {

enum CpuFeature : unsigned {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuAvx2 = 1u << 2,
};

// A set of CpuFeature bits; 0 off x86.
unsigned CpuFeatures();

} // namespace qelenc::platform
