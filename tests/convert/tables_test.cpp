// Every table entry against its formula in exact integer arithmetic, which
// shares nothing with the builders' double evaluation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/tables.h"
#include "palettes.h"
#include "unit_fixture.h"

namespace {

using namespace qelenc::convert;
using testing_support::ProcessStateTest;

// floor(numerator / denominator) for a positive denominator.
int64_t FloorDiv(int64_t numerator, int64_t denominator) {
    // C++ division rounds toward zero, so a negative quotient with a remainder is one too high: -7
    // / 2 gives -3, and the floor is -4.
    int64_t q = numerator / denominator;
    return (numerator % denominator != 0 && numerator < 0) ? q - 1 : q;
}

// floor(c * i + 0.5) with c = coefficient / scale, exactly.
int64_t RoundHalfUpExact(int64_t coefficient, int64_t scale, int64_t i) {
    // Adding the half and doubling both sides keeps everything in integers. For -0.082815 * 1020
    // this is floor(-167942600 / 2000000) = -84. Exact halves go up, for negative values too.
    return FloorDiv(2 * coefficient * i + scale, 2 * scale);
}

// trunc(c * i) with c = coefficient / scale: C++ division truncates.
int64_t TruncExact(int64_t coefficient, int64_t scale, int64_t i) { return coefficient * i / scale; }

// Compares in 64 bits before narrowing, so no out-of-range value wraps into 0..255.
int ClampExact(int64_t i) { return i < 0 ? 0 : (i > 255 ? 255 : static_cast<int>(i)); }

// Each term is rounded before the sum, as in the tables, which can differ from rounding the total:
// (2, 1, 5) gives 1 + 1 + 1 = 3, while the unrounded sum is 1.755.
int64_t LumaExact(int r, int g, int b) {
    return RoundHalfUpExact(299, 1000, r) + RoundHalfUpExact(587, 1000, g) + RoundHalfUpExact(114, 1000, b);
}

// U and V of one colour: the chroma table terms exactly, the blue-minus-red
// half as (4 (B - R) + 4) / 8 rounded down.
void ChromaExact(int r, int g, int b, int *u, int *v) {
    // The factor 4 stands for a block of four equal pixels. U adds this rounded half and V
    // subtracts the same one. For red 248, d = floor(-988 / 8) = -124, so U = 82 - 124 + 128 = 86
    // and V = 0 + 124 + 128 = 252.
    int64_t d = FloorDiv(4 * (b - r) + 4, 8);
    *u = ClampExact(RoundHalfUpExact(-82815, 1000000, 4 * (g - r)) + d + 128);
    *v = ClampExact(RoundHalfUpExact(-1046725, 10000000, 4 * (g - b)) - d + 128);
}

using TablesTest = ProcessStateTest;

// Bound once during static initialisation and read-only here; the tests below share these tables
// and never rebuild them.
const ConversionTables &conversionTables = SharedConversionTables();

TEST_F(TablesTest, ClampAndPreviewTablesOverTheirWholeRange) {
    // The accessors take the signed value itself, so the loops run from the table's lowest value
    // rather than from 0.
    for (int i = kClampLow; i < kClampLow + kClampEntries; ++i) {
        ASSERT_EQ(Clamp(conversionTables, i), ClampExact(i)) << i;
    }
    for (int i = kToRgbLow; i < kToRgbLow + kToRgbEntries; ++i) {
        // Preview terms are centred on 128 and truncate toward zero, unlike the rounded tables
        // below. Sample 0 gives bFromU = -226 from -226.816, where rounding would give -227.
        ASSERT_EQ(UToRgbAt(conversionTables, i).gFromU, TruncExact(-34414, 100000, i - 128)) << i;
        ASSERT_EQ(UToRgbAt(conversionTables, i).bFromU, TruncExact(1772, 1000, i - 128)) << i;
        ASSERT_EQ(VToRgbAt(conversionTables, i).gFromV, TruncExact(-71414, 100000, i - 128)) << i;
        ASSERT_EQ(VToRgbAt(conversionTables, i).rFromV, TruncExact(1402, 1000, i - 128)) << i;
    }
}

TEST_F(TablesTest, LumaAndChromaTablesOverTheirWholeRange) {
    const ConversionTables &t = conversionTables;
    for (int i = 0; i < kLumaEntries; ++i) {
        ASSERT_EQ(t.yFromRed[i], RoundHalfUpExact(299, 1000, i)) << i;
        ASSERT_EQ(t.yFromGreen[i], RoundHalfUpExact(587, 1000, i)) << i;
        ASSERT_EQ(t.yFromBlue[i], RoundHalfUpExact(114, 1000, i)) << i;
    }
    // The index is a difference of two sums over a 2x2 block, hence signed and as large as 4 * 255
    // = 1020 either way.
    for (int i = kChromaLow; i < kChromaLow + kChromaEntries; ++i) {
        ASSERT_EQ(UFromGreenRed(conversionTables, i), RoundHalfUpExact(-82815, 1000000, i)) << i;
        ASSERT_EQ(VFromGreenBlue(conversionTables, i), RoundHalfUpExact(-1046725, 10000000, i)) << i;
    }
}

// Literal values, so that a mistake in the exact helpers above cannot hide a matching one in the
// tables.
TEST_F(TablesTest, ListedPoints) {
    const ConversionTables &t = conversionTables;
    // An exact tie: 0.114 * 250 = 28.5 must round up, although 0.114 has no exact double.
    EXPECT_EQ(t.yFromBlue[250], 29);
    // The rounded terms 76 + 150 + 29 still make full white.
    EXPECT_EQ(t.yFromRed[255] + t.yFromGreen[255] + t.yFromBlue[255], 255);
    EXPECT_EQ(UFromGreenRed(conversionTables, 1020), -84);
    EXPECT_EQ(UFromGreenRed(conversionTables, -1020), 84);
    EXPECT_EQ(VFromGreenBlue(conversionTables, 1020), -107);
    EXPECT_EQ(VFromGreenBlue(conversionTables, -1020), 107);
    EXPECT_EQ(UFromGreenRed(conversionTables, 0), 0);
    EXPECT_EQ(VFromGreenBlue(conversionTables, 0), 0);
    EXPECT_EQ(UToRgbAt(conversionTables, 0).gFromU, 44);
    EXPECT_EQ(UToRgbAt(conversionTables, 0).bFromU, -226);
    EXPECT_EQ(UToRgbAt(conversionTables, 255).gFromU, -43);
    EXPECT_EQ(UToRgbAt(conversionTables, 255).bFromU, 225);
    EXPECT_EQ(VToRgbAt(conversionTables, 0).gFromV, 91);
    EXPECT_EQ(VToRgbAt(conversionTables, 0).rFromV, -179);
    EXPECT_EQ(VToRgbAt(conversionTables, 255).gFromV, -90);
    EXPECT_EQ(VToRgbAt(conversionTables, 255).rFromV, 178);
    EXPECT_EQ(UToRgbAt(conversionTables, 128).gFromU, 0);
    EXPECT_EQ(VToRgbAt(conversionTables, 128).rFromV, 0);
    EXPECT_EQ(Clamp(conversionTables, -400), 0);
    EXPECT_EQ(Clamp(conversionTables, 255), 255);
    EXPECT_EQ(Clamp(conversionTables, 256), 255);
    EXPECT_EQ(Clamp(conversionTables, 799), 255);
}

// Expected Y, U and V at one table index, which is a 16-bit pixel or a palette index depending on
// the test.
struct PixelCase {
    unsigned pixel;
    int y, u, v;
};

TEST_F(TablesTest, Rgb555TableOverEveryPixel) {
    const Pixel16Tables &t = conversionTables.rgb555;
    // Only the 15 colour bits are walked; the upper half is sampled by the last listed case.
    for (int p = 0; p < 32768; ++p) {
        int r = ((p >> 10) & 31) << 3, g = ((p >> 5) & 31) << 3, b = (p & 31) << 3;
        int u, v;
        ChromaExact(r, g, b, &u, &v);
        ASSERT_EQ(t.yFromPixel16[p], ClampExact(LumaExact(r, g, b))) << p;
        ASSERT_EQ(t.uFromPixel16[p], u) << p;
        ASSERT_EQ(t.vFromPixel16[p], v) << p;
    }
    // Bit 15 is masked off before the lookup: the upper half stays 0.
    const PixelCase listed[] = {{0x7FFF, 248, 128, 128}, {0, 0, 128, 128}, {0x7C00, 74, 86, 252}, {0x001F, 28, 252, 108},
                                {0xFFFF, 0, 0, 0}};
    // Here 0xFFFF indexes the table directly and finds 0, whereas the converter masks it to 0x7FFF
    // and gets white.
    for (const PixelCase &c : listed) {
        EXPECT_EQ(t.yFromPixel16[c.pixel], c.y) << c.pixel;
        EXPECT_EQ(t.uFromPixel16[c.pixel], c.u) << c.pixel;
        EXPECT_EQ(t.vFromPixel16[c.pixel], c.v) << c.pixel;
    }
}

TEST_F(TablesTest, Rgb565TableOverEveryPixel) {
    const Pixel16Tables &t = conversionTables.rgb565;
    // All 16 bits carry colour, and the int counter can reach 65536 and end the loop, which a
    // 16-bit one could not.
    for (int p = 0; p < 65536; ++p) {
        int r = ((p >> 11) & 31) << 3, g = ((p >> 5) & 63) << 2, b = (p & 31) << 3;
        int u, v;
        ChromaExact(r, g, b, &u, &v);
        ASSERT_EQ(t.yFromPixel16[p], ClampExact(LumaExact(r, g, b))) << p;
        ASSERT_EQ(t.uFromPixel16[p], u) << p;
        ASSERT_EQ(t.vFromPixel16[p], v) << p;
    }
    // White is slightly off neutral because green widens to 252 and red and blue to 248. The
    // difference 4 * 4 = 16 gives -1.33, rounded to -1, for U and -1.67, rounded to -2, for V: 127
    // and 126.
    const PixelCase listed[] = {{0xFFFF, 250, 127, 126}, {0xF800, 74, 86, 252}, {0x07E0, 148, 45, 22}};
    for (const PixelCase &c : listed) {
        EXPECT_EQ(t.yFromPixel16[c.pixel], c.y) << c.pixel;
        EXPECT_EQ(t.uFromPixel16[c.pixel], c.u) << c.pixel;
        EXPECT_EQ(t.vFromPixel16[c.pixel], c.v) << c.pixel;
    }
}

// A header followed by `entries` colour-table entries, sized exactly, so that
// reading past them is a fault the sanitizer sees.
// Colours as 0xBBGGRR; each reserved byte 0xEE.
std::vector<uint8_t> PaletteHeader(uint32_t clrUsed, uint16_t bitCount, const std::vector<uint32_t> &bgr) {
    BITMAPINFOHEADER header = testing_support::InputHeader(16, 16, bitCount, BI_RGB);
    header.biClrUsed = clrUsed;
    std::vector<testing_support::Bgr> colours;
    for (uint32_t c : bgr) {
        // Splits 0xBBGGRR from the top byte down, in the b, g, r order of the colour type. The
        // nonzero reserved byte would show if it were taken for a colour.
        colours.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    return testing_support::PaletteHeader(header, testing_support::ColourTable(colours, 0xEE));
}

// Colours as 0xBBGGRR.
TEST_F(TablesTest, PaletteTablesFromTheColourTable) {
    // Grey fills the rest, so index 255 checks that the build reaches the last entry.
    std::vector<uint32_t> colours(256, 0x808080);
    colours[0] = 0xFF0000;  // blue 255
    colours[1] = 0x0000FF;  // red 255
    colours[2] = 0xFFFFFF;
    std::vector<uint8_t> header = PaletteHeader(0, 8, colours);
    BuildPaletteTables(testing_support::Default().palette, reinterpret_cast<const BITMAPINFOHEADER *>(header.data()));
    const PaletteTables &t = testing_support::Default().palette;
    // Blue takes U past the top: d = 1024 / 8 = 128, and 0 + 128 + 128 = 256 clamps to 255.
    const PixelCase listed[] = {{0, 29, 255, 107}, {1, 76, 85, 255}, {2, 255, 128, 128}, {255, 128, 128, 128}};
    for (const PixelCase &c : listed) {
        EXPECT_EQ(t.yFromPalette[c.pixel], c.y) << c.pixel;
        EXPECT_EQ(t.uFromPalette[c.pixel], c.u) << c.pixel;
        EXPECT_EQ(t.vFromPalette[c.pixel], c.v) << c.pixel;
    }
}

TEST_F(TablesTest, PaletteEntriesPastTheCountAreZero) {
    const struct {
        uint32_t clrUsed;
        uint16_t bitCount;
        size_t tableEntries;  // entries present behind the header
        int converted;        // entries that get a colour
    } cases[] = {
        {16, 8, 16, 16},    // biClrUsed counts
        {0, 4, 16, 16},     // 0 means 2^bits
        {0, 6, 64, 64},
        {0, 8, 256, 256},
        {300, 8, 256, 256}, // above 256 counts as 256: nothing past them is read
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.clrUsed << " " << c.bitCount);
        // Fills Y with a nonzero pattern first, so that zeros past the count must come from the
        // build and not from an earlier state.
        std::memset(testing_support::Default().palette.yFromPalette, 0x77, 256);
        std::vector<uint8_t> header = PaletteHeader(c.clrUsed, c.bitCount, std::vector<uint32_t>(c.tableEntries, 0xFFFFFF));
        BuildPaletteTables(testing_support::Default().palette, reinterpret_cast<const BITMAPINFOHEADER *>(header.data()));
        for (int k = 0; k < 256; ++k) {
            // White entries give luma 255 and chroma 128, so a converted entry differs from a
            // cleared one in all three tables.
            const bool coloured = k < c.converted;
            ASSERT_EQ(testing_support::Default().palette.yFromPalette[k], coloured ? 255 : 0) << k;
            ASSERT_EQ(testing_support::Default().palette.uFromPalette[k], coloured ? 128 : 0) << k;
            ASSERT_EQ(testing_support::Default().palette.vFromPalette[k], coloured ? 128 : 0) << k;
        }
    }
}

// A start of a run builds the palette tables of its own colour table, and
// only for a palettised source; the shared tables are the same for all.
TEST_F(ProcessStateTest, StartOfAPalettisedRunBuildsItsPaletteTables) {
    mock::MockHandle module = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(module.state, nullptr);
    BITMAPINFOHEADER output = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    const PaletteTables &palette = testing_support::Default().palette;

    BITMAPINFOHEADER yuy2 = testing_support::InputHeader(176, 144, 16, QELENC_SOURCE_YUY2);
    ASSERT_EQ(InitFrameEncoder(&yuy2, &output), 0);
    // Starting a YUY2 run leaves the palette tables empty, while the shared tables already answer.
    EXPECT_EQ(palette.yFromPalette[0], 0);
    EXPECT_EQ(Clamp(conversionTables, 300), 255);
    EXPECT_EQ(conversionTables.yFromGreen[255], 150);

    // White, then red: Y 255 and 76 (0.299 * 255 rounded).
    std::vector<uint32_t> colours = {0xFFFFFF, 0x0000FF};
    std::vector<uint8_t> header = PaletteHeader(2, 8, colours);
    // Points into the vector's bytes, so the vector must stay alive and unresized while the header
    // is in use. The size is patched to match the YUY2 source.
    BITMAPINFOHEADER *palettised = reinterpret_cast<BITMAPINFOHEADER *>(header.data());
    palettised->biWidth = 176;
    palettised->biHeight = 144;
    ASSERT_EQ(InitFrameEncoder(palettised, &output), 0);
    EXPECT_EQ(palette.yFromPalette[0], 255);
    EXPECT_EQ(palette.yFromPalette[1], 76);
    // Index 2 lies past the two colours in use and stays 0.
    EXPECT_EQ(palette.yFromPalette[2], 0);

    // Going back to YUY2 neither rebuilds nor clears the palette tables: red's 76 is still there.
    ASSERT_EQ(InitFrameEncoder(&yuy2, &output), 0);
    EXPECT_EQ(palette.yFromPalette[1], 76);
    CloseEncoder();
    mock::CloseMock(module);
}

} // namespace
