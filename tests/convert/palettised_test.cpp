// Palettised sources of 8, 4 and 6 bits per pixel.
#include <gtest/gtest.h>

#include <algorithm>

#include "conversion_checks.h"
#include "convert/convert.h"
#include "palettes.h"

namespace {

using testing_support::Bgr;
using testing_support::Block;
using testing_support::Block2x2;
using testing_support::ConversionTest;
using testing_support::EveryBlockIs;
using testing_support::Plane;
using testing_support::SamplesAre;

class PalettisedTest : public ConversionTest {
protected:
    // A header with its colour table, the palette tables built from it.
    void Prepare(int width, int height, int bits, const std::vector<Bgr> &colours, uint32_t clrUsed,
                 bool h263 = false) {
        SetGeometry(width, height, h263);
        SetPaletteBits(bits);
        BITMAPINFOHEADER h = testing_support::InputHeader(width, height, static_cast<uint16_t>(bits), BI_RGB);
        h.biClrUsed = clrUsed;
        header = testing_support::PaletteHeader(h, testing_support::ColourTable(colours));
        qelenc::convert::BuildPaletteTables(testing_support::Default().palette, testing_support::AsHeader(header));
    }
    // Grey palette: entry k is grey k * step, so luma tells the index.
    static std::vector<Bgr> Greys(int count, int step) {
        std::vector<Bgr> colours(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            uint8_t g = static_cast<uint8_t>(k * step);
            colours[static_cast<size_t>(k)] = {g, g, g};
        }
        return colours;
    }
    static int GreyLuma(int g) { return testing_support::RoundedLuma(g, g, g); }
    void Convert(int bits) { qelenc::convert::ConvertPalettised(Description(), static_cast<int16_t>(bits)); }

    std::vector<uint8_t> header;
};

TEST_F(PalettisedTest, EightBitBlocks) {
    Prepare(16, 16, 8, {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}}, 3);
    // Indices 0 1 over 1 0 in every block.
    std::vector<uint8_t> source(256);
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            source[static_cast<size_t>(r) * 16 + c] = static_cast<uint8_t>((r + c) % 2);
        }
    }
    SetSource(source);
    Convert(8);
    EXPECT_TRUE(EveryBlockIs(planes, Block2x2(255, 0, 0, 255, 128, 128)));
    // Pure blue (entry 2) everywhere.
    std::fill(source.begin(), source.end(), 2);
    Convert(8);
    EXPECT_TRUE(EveryBlockIs(planes, Block2x2(29, 29, 29, 29, 255, 107)));
    EXPECT_TRUE(planes.OnlyPictureWritten());
}

TEST_F(PalettisedTest, FourBitHighNibbleFirst) {
    std::vector<Bgr> colours(16, Bgr{0, 0, 0});
    colours[1] = {255, 255, 255};
    Prepare(16, 16, 4, colours, 16);
    std::vector<uint8_t> source(16 * 16 / 2, 0x1F);
    SetSource(source);
    Convert(4);
    // White then black in every row; both have chroma 128.
    EXPECT_TRUE(EveryBlockIs(planes, Block2x2(255, 0, 255, 0, 128, 128)));
    EXPECT_TRUE(planes.OnlyPictureWritten());
}

TEST_F(PalettisedTest, SixBitGroupsUnpackMostSignificantFirst) {
    // 16 pixels wide: 12-byte rows, four groups; each group 0x04 0x20 0xC4
    // holds the indices 1, 2, 3, 4.
    Prepare(16, 16, 6, Greys(64, 4), 0);
    std::vector<uint8_t> source(16 * 12);
    for (size_t g = 0; g < source.size() / 3; ++g) {
        source[3 * g] = 0x04;
        source[3 * g + 1] = 0x20;
        source[3 * g + 2] = 0xC4;
    }
    SetSource(source);
    Convert(6);
    // Greys 4, 8, 12 and 16 across each group, in every row; greys have
    // chroma 128.
    const int y4 = GreyLuma(4), y8 = GreyLuma(8), y12 = GreyLuma(12), y16 = GreyLuma(16);
    EXPECT_TRUE(EveryBlockIs(planes, Block{2, 4, {y4, y8, y12, y16, y4, y8, y12, y16}, {128, 128}, {128, 128}}));
    EXPECT_TRUE(planes.OnlyPictureWritten());

    // An all-grey table converts to Y 128, U = V = 128 everywhere.
    Prepare(16, 16, 6, std::vector<Bgr>(64, Bgr{128, 128, 128}), 0);
    SetSource(source);
    Convert(6);
    EXPECT_TRUE(EveryBlockIs(planes, Block2x2(128, 128, 128, 128, 128, 128)));
}

TEST_F(PalettisedTest, IndicesPastTheCountAreBlackAndAddNothing) {
    // 16 colours, all white; index 200 is past them.
    Prepare(16, 16, 8, std::vector<Bgr>(16, Bgr{255, 255, 255}), 16);
    std::vector<uint8_t> source(256, 5);
    source[0] = 200;  // top-left pixel of the first block
    SetSource(source);
    Convert(8);
    // U and V of the block: (0 + 128 + 128 + 128 + 2) >> 2 = 96.
    EXPECT_TRUE(SamplesAre(planes, {{Plane::Y, 0, 0, 0},
                                    {Plane::Y, 0, 1, 255},
                                    {Plane::U, 0, 0, 96},
                                    {Plane::V, 0, 0, 96},
                                    {Plane::U, 0, 1, 128}}));
}

// Against the float matrix with a random palette: luma per pixel, chroma
// the rounded mean of four rounded per-pixel values. Measured, then asserted.
TEST_F(PalettisedTest, RandomFrameAgainstTheFloatMatrix) {
    const int width = 352, height = 288;
    std::vector<uint8_t> random = testing_support::RandomBytes(256 * 3, 5);
    std::vector<Bgr> colours(256);
    for (int k = 0; k < 256; ++k) {
        colours[static_cast<size_t>(k)] = {random[3 * k], random[3 * k + 1], random[3 * k + 2]};
    }
    Prepare(width, height, 8, colours, 0);
    std::vector<uint8_t> source = testing_support::RandomBytes(static_cast<size_t>(width) * height, 6);
    SetSource(source);
    Convert(8);
    const testing_support::Deviation worst =
        testing_support::DeviationFromTheFloatMatrix(planes, [&](int r, int c, double rgb[3]) {
            const Bgr &p = colours[source[static_cast<size_t>(r) * width + c]];
            rgb[0] = p.r;
            rgb[1] = p.g;
            rgb[2] = p.b;
        });
    EXPECT_LE(worst.y, 1.21);  // measured 1.200
    EXPECT_LE(worst.u, 1.41);  // measured 1.401
    EXPECT_LE(worst.v, 1.12);  // measured 1.108
}

TEST_F(PalettisedTest, StridesOfBothModules) {
    for (int bits : {8, 4, 6}) {
        for (bool h263 : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << (h263 ? " H263" : " TMSL"));
            Prepare(176, 144, bits, Greys(1 << bits, 256 >> bits), 0, h263);
            std::vector<uint8_t> source = testing_support::RandomBytes(176 * 144 * bits / 8, 9);
            SetSource(source);
            Convert(bits);
            EXPECT_TRUE(planes.OnlyPictureWritten());
        }
    }
}

} // namespace
