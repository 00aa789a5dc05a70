// The source format of a run, recognised once from the input header at the
// start of the run; every reader switches on this one value.
#pragma once

#include <cstdint>

namespace qelenc::state {

// The source formats, one conversion kernel each.
enum class SourceKind : uint8_t {
    Rgb24,
    Rgb555,
    Rgb565,
    Palettised4,
    Palettised6,
    Palettised8,
    Yuy2,
    Uyvy,
    Yv12,
    Qciy,
};
constexpr int kSourceKinds = 10;

// Bits per pixel of a palettised kind, 0 for every other kind.
constexpr int16_t PaletteBitsOf(SourceKind kind) {
    switch (kind) {
    case SourceKind::Palettised4: return 4;
    case SourceKind::Palettised6: return 6;
    case SourceKind::Palettised8: return 8;
    default: return 0;
    }
}

constexpr bool IsPalettised(SourceKind kind) { return PaletteBitsOf(kind) != 0; }

constexpr bool IsPackedYuv(SourceKind kind) { return kind == SourceKind::Yuy2 || kind == SourceKind::Uyvy; }

} // namespace qelenc::state
