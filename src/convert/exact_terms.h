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

// A single pixel's terms, at x = 4 (g - r) and 4 (g - b): the rounding
// multiply-high of g - r by kUM is exactly uFromGreenRed; vFromGreenBlue is
// the one of g - b by kVM16 wherever g - b is a multiple of 4, as in both
// 16-bit layouts (not for every 8-bit difference).
constexpr int16_t kVM16 = -13720;

// In both 16-bit layouts b - r is a multiple of 8, so the shared half
// (4 (b - r) + 4) >> 3 is exactly (b - r) / 2; and no pixel's U or V leaves
// 2..252, so the tables' clamp never acts and a block's chroma sum is the sum
// of its pixels' terms.

} // namespace qelenc::convert::exact
