// ConversionTables: the integer lookup tables of the full-range BT.601 colour
// conversion, built once and shared by every encoder; PaletteTables, those
// of one run's colour table.
#pragma once

#include <qelenc/encoder.h>

#include <cstdint>

namespace qelenc::convert {

// Index ranges: clampTable -400..799, the chroma tables -1040..1039, the
// preview records -100..399. Each array is stored from its lowest index.
constexpr int kClampLow = -400;
constexpr int kClampEntries = 1200;
constexpr int kLumaEntries = 300;
constexpr int kChromaLow = -1040;
constexpr int kChromaEntries = 2080;
constexpr int kToRgbLow = -100;
constexpr int kToRgbEntries = 500;
constexpr int kRowBufferBytes = 2112;  // two rows of 352 pixels at 3 bytes

struct UToRgb {
    int16_t gFromU;
    int16_t bFromU;
};

struct VToRgb {
    int16_t gFromV;
    int16_t rFromV;
};

// Y, U and V of each 16-bit pixel of one layout.
struct Pixel16Tables {
    uint8_t yFromPixel16[65536];
    uint8_t uFromPixel16[65536];
    uint8_t vFromPixel16[65536];
};

struct ConversionTables {
    uint8_t clampTable[kClampEntries];
    int32_t yFromRed[kLumaEntries];
    int32_t yFromGreen[kLumaEntries];
    int32_t yFromBlue[kLumaEntries];
    int32_t uFromGreenRed[kChromaEntries];
    int32_t vFromGreenBlue[kChromaEntries];
    UToRgb uToRgb[kToRgbEntries];
    VToRgb vToRgb[kToRgbEntries];
    Pixel16Tables rgb555;
    Pixel16Tables rgb565;
};

// Y, U and V of each entry of the run's colour table.
struct PaletteTables {
    uint8_t yFromPalette[256];
    uint8_t uFromPalette[256];
    uint8_t vFromPalette[256];
};

// Lookups by the tables' own (signed) indices.
inline uint8_t Clamp(const ConversionTables &t, int i) { return t.clampTable[i - kClampLow]; }
inline int32_t UFromGreenRed(const ConversionTables &t, int i) { return t.uFromGreenRed[i - kChromaLow]; }
inline int32_t VFromGreenBlue(const ConversionTables &t, int i) { return t.vFromGreenBlue[i - kChromaLow]; }
inline const UToRgb &UToRgbAt(const ConversionTables &t, int i) { return t.uToRgb[i - kToRgbLow]; }
inline const VToRgb &VToRgbAt(const ConversionTables &t, int i) { return t.vToRgb[i - kToRgbLow]; }

// The shared tables, built by the first call (from any thread) and only
// read after.
const ConversionTables &SharedConversionTables();

// A run's palette tables from the colour table behind its header.
void BuildPaletteTables(PaletteTables &p, const BITMAPINFOHEADER *inputHeader);

} // namespace qelenc::convert
