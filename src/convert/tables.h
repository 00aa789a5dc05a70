// ConversionTables: the integer lookup tables of the full-range BT.601 colour
// conversion, and rowBuffer, the scratch copy of two source rows.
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

struct ConversionTables {
    uint8_t clampTable[kClampEntries];
    int32_t yFromRed[kLumaEntries];
    int32_t yFromGreen[kLumaEntries];
    int32_t yFromBlue[kLumaEntries];
    int32_t uFromGreenRed[kChromaEntries];
    int32_t vFromGreenBlue[kChromaEntries];
    UToRgb uToRgb[kToRgbEntries];
    VToRgb vToRgb[kToRgbEntries];
    uint8_t yFromPixel16[65536];
    uint8_t uFromPixel16[65536];
    uint8_t vFromPixel16[65536];
    uint8_t yFromPalette[256];
    uint8_t uFromPalette[256];
    uint8_t vFromPalette[256];
};

extern ConversionTables conversionTables;
extern uint8_t rowBuffer[kRowBufferBytes];

// Lookups by the tables' own (signed) indices.
inline uint8_t Clamp(const ConversionTables &t, int i) { return t.clampTable[i - kClampLow]; }
inline int32_t UFromGreenRed(const ConversionTables &t, int i) { return t.uFromGreenRed[i - kChromaLow]; }
inline int32_t VFromGreenBlue(const ConversionTables &t, int i) { return t.vFromGreenBlue[i - kChromaLow]; }
inline const UToRgb &UToRgbAt(const ConversionTables &t, int i) { return t.uToRgb[i - kToRgbLow]; }
inline const VToRgb &VToRgbAt(const ConversionTables &t, int i) { return t.vToRgb[i - kToRgbLow]; }

// The builders, called by the start of a run in this order: the first two
// always, then at most one of the other three.
void BuildClampAndRgbTables();
void BuildYuvTables();
void BuildRgb555Tables();
void BuildRgb565Tables();
void BuildPaletteTables(const BITMAPINFOHEADER *inputHeader);

// Zero, as at load (tests only).
void ResetConversionTables();

} // namespace qelenc::convert
