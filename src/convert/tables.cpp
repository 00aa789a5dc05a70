#include "convert/tables.h"

#include <cmath>

namespace qelenc::convert {

namespace {

// floor(x + 0.5): to nearest, halves upward. The products are exact enough in
// double that this matches exact decimal arithmetic for every index.
int32_t RoundHalfUp(double x) { return static_cast<int32_t>(std::floor(x + 0.5)); }

int16_t Truncate(double x) { return static_cast<int16_t>(x); }

// U and V of one colour from its samples; the blue-minus-red half is an
// arithmetic shift of (4 (B - R) + 4), as a block of four equal pixels gives.
// (Right shifts of negative values are arithmetic with g++.)
void ChromaOfColour(const ConversionTables &t, int red, int green, int blue, uint8_t *u, uint8_t *v) {
    int d = (4 * (blue - red) + 4) >> 3;
    *u = Clamp(t, UFromGreenRed(t, 4 * (green - red)) + d + 128);
    *v = Clamp(t, VFromGreenBlue(t, 4 * (green - blue)) - d + 128);
}

uint8_t LumaOfColour(const ConversionTables &t, int red, int green, int blue) {
    return Clamp(t, t.yFromRed[red] + t.yFromGreen[green] + t.yFromBlue[blue]);
}

// The builders of the shared tables, in this order: the 16-bit ones read
// the first two.
void BuildClampAndRgbTables(ConversionTables &t) {
    for (int i = kClampLow; i < kClampLow + kClampEntries; ++i) {
        t.clampTable[i - kClampLow] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
    }
    for (int i = kToRgbLow; i < kToRgbLow + kToRgbEntries; ++i) {
        UToRgb &u = t.uToRgb[i - kToRgbLow];
        VToRgb &v = t.vToRgb[i - kToRgbLow];
        u.gFromU = Truncate(-0.34414 * (i - 128));
        u.bFromU = Truncate(1.772 * (i - 128));
        v.gFromV = Truncate(-0.71414 * (i - 128));
        v.rFromV = Truncate(1.402 * (i - 128));
    }
}

void BuildYuvTables(ConversionTables &t) {
    for (int i = 0; i < kLumaEntries; ++i) {
        t.yFromRed[i] = RoundHalfUp(0.299 * i);
        t.yFromGreen[i] = RoundHalfUp(0.587 * i);
        t.yFromBlue[i] = RoundHalfUp(0.114 * i);
    }
    for (int i = kChromaLow; i < kChromaLow + kChromaEntries; ++i) {
        t.uFromGreenRed[i - kChromaLow] = RoundHalfUp(-0.082815 * i);
        t.vFromGreenBlue[i - kChromaLow] = RoundHalfUp(-0.1046725 * i);
    }
}

void BuildRgb555Tables(ConversionTables &t) {
    Pixel16Tables &p16 = t.rgb555;
    // Bit 15 plays no part (the conversion masks it): entries 32768..65535
    // stay 0.
    for (int p = 0; p < 32768; ++p) {
        int red = ((p >> 10) & 31) << 3;
        int green = ((p >> 5) & 31) << 3;
        int blue = (p & 31) << 3;
        p16.yFromPixel16[p] = LumaOfColour(t, red, green, blue);
        ChromaOfColour(t, red, green, blue, &p16.uFromPixel16[p], &p16.vFromPixel16[p]);
    }
}

void BuildRgb565Tables(ConversionTables &t) {
    Pixel16Tables &p16 = t.rgb565;
    for (int p = 0; p < 65536; ++p) {
        int red = ((p >> 11) & 31) << 3;
        int green = ((p >> 5) & 63) << 2;
        int blue = (p & 31) << 3;
        p16.yFromPixel16[p] = LumaOfColour(t, red, green, blue);
        ChromaOfColour(t, red, green, blue, &p16.uFromPixel16[p], &p16.vFromPixel16[p]);
    }
}

ConversionTables *BuildConversionTables() {
    static ConversionTables tables;
    BuildClampAndRgbTables(tables);
    BuildYuvTables(tables);
    BuildRgb555Tables(tables);
    BuildRgb565Tables(tables);
    return &tables;
}

} // namespace

const ConversionTables &SharedConversionTables() {
    // The initialisation of a local static runs once, other threads waiting.
    static const ConversionTables *const tables = BuildConversionTables();
    return *tables;
}

void BuildPaletteTables(PaletteTables &p, const BITMAPINFOHEADER *inputHeader) {
    const ConversionTables &t = SharedConversionTables();
    // No index of the depth reaches past 2^depth entries, so a larger count
    // reads only those.
    const uint32_t indexable = 1u << inputHeader->biBitCount;
    uint32_t entries = inputHeader->biClrUsed;
    if (entries == 0 || entries > indexable) {
        entries = indexable;
    }
    p = PaletteTables{};
    const uint8_t *colour = reinterpret_cast<const uint8_t *>(inputHeader) + inputHeader->biSize;
    for (uint32_t k = 0; k < entries; ++k, colour += 4) {
        int blue = colour[0];
        int green = colour[1];
        int red = colour[2];
        p.yFromPalette[k] = LumaOfColour(t, red, green, blue);
        int d = (blue - red + 1) >> 1;
        p.uFromPalette[k] = Clamp(t, UFromGreenRed(t, 4 * (green - red)) + d + 128);
        p.vFromPalette[k] = Clamp(t, VFromGreenBlue(t, 4 * (green - blue)) - d + 128);
    }
}

} // namespace qelenc::convert
