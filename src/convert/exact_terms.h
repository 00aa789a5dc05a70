// The integer forms of the table terms that the vector paths compute. Each
// equals its table over the whole domain the conversions index it with; the
// tests run every index through both paths.
#pragma once

#include <cstdint>

namespace qelenc::convert::exact {

// yFromRed, yFromGreen, yFromBlue [i], i in 0..255: (M i + 2^14) >> 15, the
// rounding multiply-high.
constexpr int16_t kRedM = 9798;
constexpr int16_t kGreenM = 19235;
constexpr int16_t kBlueM = 3736;

// uFromGreenRed[x], x in -1020..1020: (-10855 x + 4 * 16384) >> 17;
// vFromGreenBlue[x]: (-27439 x + 8 * 16384) >> 18.
constexpr int16_t kUM = -10855, kUK = 4;
constexpr int16_t kVM = -27439, kVK = 8;
constexpr int16_t kOffset = 16384;

// 16-bit pixels. Each sample is taken where a mask (after at most one
// shift) leaves it: 5-6-5 at eight times its 8-bit value (the green field
// in place, red and blue at bits 6..10), 5-5-5 at four times (all three at
// bits 5..9). The multipliers give the rounding multiply-high of each
// scaled sample, or of a scaled difference g - r or g - b, exactly the
// table term of the unscaled one (yFromRed and the others; uFromGreenRed
// and vFromGreenBlue at 4 (g - r) and 4 (g - b)) for every value the layout
// holds; each is the only 16-bit multiplier that does, or of several the
// one nearest the table's constant scaled. In both layouts b - r is a
// multiple of 8, so the shared half (4 (b - r) + 4) >> 3 is exactly
// (b - r) / 2; and no pixel's U or V leaves 2..252, so the tables' clamp
// never acts and a block's chroma sum is the sum of its pixels' terms.
template <bool rgb565>
struct Rgb16;

template <>
struct Rgb16<true> {
    // Green's field in place, blue shifted to bits 6..10 under the same mask;
    // red is shifted down to bit 0 and back up to bit 6.
    static constexpr int kMask = 0x07E0, kBlueLeft = 6;
    static constexpr int16_t kRedM = 1225, kGreenM = 2404, kBlueM = 467;
    static constexpr int16_t kUM = -1357, kVM = -1715;
    static constexpr int kHalfShift = 4;  // 8 (b - r) summed over two rows, to the sum of the halves
};

template <>
struct Rgb16<false> {
    // Green's field in place, red and blue shifted to it.
    static constexpr int kMask = 0x03E0, kBlueLeft = 5;
    static constexpr int16_t kRedM = 2450, kGreenM = 4809, kBlueM = 934;
    static constexpr int16_t kUM = -2714, kVM = -3430;
    static constexpr int kHalfShift = 3;  // 4 (b - r) summed over two rows
};

} // namespace qelenc::convert::exact
