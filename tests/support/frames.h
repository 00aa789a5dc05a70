// Headers and frames for tests.
#pragma once

#include <qelenc/encoder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// A bottom-up input header of the given geometry and format, biSizeImage the
// size of its bits.
BITMAPINFOHEADER InputHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression);

// An output header asking for the given codec; every other field a marker
// value, so that a test sees what the library wrote.
BITMAPINFOHEADER OutputHeader(uint32_t codec);

// Bytes of one source frame of the header's format.
uint32_t SourceBytes(const BITMAPINFOHEADER &header);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

} // namespace testing_support
