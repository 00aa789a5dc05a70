// Colour tables and the palettised headers they follow, for every test that
// builds one.
#pragma once

#include <qelenc/encoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

// One colour-table entry's samples, in their byte order.
struct Bgr {
    uint8_t b, g, r;
};

// The bytes of a colour table: blue, green, red and the reserved byte.
inline std::vector<uint8_t> ColourTable(const std::vector<Bgr> &colours, uint8_t reserved = 0) {
    std::vector<uint8_t> bytes(4 * colours.size());
    for (size_t k = 0; k < colours.size(); ++k) {
        bytes[4 * k] = colours[k].b;
        bytes[4 * k + 1] = colours[k].g;
        bytes[4 * k + 2] = colours[k].r;
        bytes[4 * k + 3] = reserved;
    }
    return bytes;
}

// A header of h.biSize bytes (the 40 of the struct, zeros beyond) followed by
// exactly `table`, so that a read past the table is a fault the sanitizer
// sees.
inline std::vector<uint8_t> PaletteHeader(const BITMAPINFOHEADER &h, const std::vector<uint8_t> &table) {
    const size_t headerBytes = h.biSize > sizeof h ? h.biSize : sizeof h;
    std::vector<uint8_t> bytes(headerBytes + table.size(), 0);
    std::memcpy(bytes.data(), &h, sizeof h);
    std::copy(table.begin(), table.end(), bytes.begin() + static_cast<std::ptrdiff_t>(headerBytes));
    return bytes;
}

inline const BITMAPINFOHEADER *AsHeader(const std::vector<uint8_t> &bytes) {
    return reinterpret_cast<const BITMAPINFOHEADER *>(bytes.data());
}

} // namespace testing_support
