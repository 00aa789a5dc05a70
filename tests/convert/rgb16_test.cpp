// 16-bit RGB, 5-5-5 and 5-6-5, to YUV 4:2:0.
#include <gtest/gtest.h>

#include "conversion_checks.h"
#include "convert/convert.h"

namespace {

using testing_support::Block2x2;
using testing_support::ConversionTest;
using testing_support::Plane;
using testing_support::RoundedLuma;

// Builds whole frames of 16-bit words for ConvertRgb16. The words do not say which layout they
// use, so a test picks 5-5-5 or 5-6-5 by flag before it converts.
class Rgb16Test : public ConversionTest {
protected:
    void Prepare(int width, int height, bool rgb565, bool h263 = false) {
        SetGeometry(width, height, h263);
        SetRgb16Layout(rgb565);
    }
    // Little-endian words, row after row.
    std::vector<uint8_t> Frame(int width, int height, uint16_t (*pixel)(int r, int c)) {
        std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                uint16_t p = pixel(r, c);
                // The low byte goes first whatever the host's byte order: 0x7C00 is stored as 00
                // 7C.
                bytes[(static_cast<size_t>(r) * width + c) * 2] = static_cast<uint8_t>(p);
                bytes[(static_cast<size_t>(r) * width + c) * 2 + 1] = static_cast<uint8_t>(p >> 8);
            }
        }
        return bytes;
    }
};

TEST_F(Rgb16Test, ColourBlocks) {
    // Samples widen by a left shift, so full scale is 31 << 3 = 248, or 63 << 2 = 252 for 6-bit
    // green; 5-6-5 white is therefore 74 + 148 + 28 = 250. Chroma is the rounded mean of the four
    // pixels' own values: white, black, red and blue in 5-5-5 have U 128, 128, 86 and 252, and 594
    // / 4 = 148.5 gives 149.
    const struct {
        const char *name;
        bool rgb565;
        uint16_t a0, a1, b0, b1;
        int ya0, ya1, yb0, yb1, u, v;
    } cases[] = {
        {"5-5-5 white", false, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 248, 248, 248, 248, 128, 128},
        {"5-5-5 ignores bit 15", false, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 248, 248, 248, 248, 128, 128},
        {"5-5-5 red and blue columns", false, 0x7C00, 0x001F, 0x7C00, 0x001F, 74, 28, 74, 28, 169, 180},
        {"5-5-5 white black / red blue", false, 0x7FFF, 0, 0x7C00, 0x001F, 248, 0, 74, 28, 149, 154},
        {"5-6-5 white", true, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 250, 250, 250, 250, 127, 126},
        {"5-6-5 white black / red blue", true, 0xFFFF, 0, 0xF800, 0x001F, 250, 0, 74, 28, 148, 154},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(16, 16, c.rgb565);
        // Frame takes a plain function pointer, which only a lambda without captures converts to,
        // so the block has static storage and is refilled for each case.
        static uint16_t block[4];
        block[0] = c.a0;
        block[1] = c.a1;
        block[2] = c.b0;
        block[3] = c.b1;
        // The parities of row and column pick the entry, so the same 2x2 block tiles the frame and
        // every chroma sample has one expected value.
        std::vector<uint8_t> source = Frame(16, 16, [](int r, int col) { return block[(r % 2) * 2 + col % 2]; });
        SetSource(source);
        qelenc::convert::ConvertRgb16(Description());
        ASSERT_TRUE(testing_support::EveryBlockIs(planes, Block2x2(c.ya0, c.ya1, c.yb0, c.yb1, c.u, c.v)));
        EXPECT_TRUE(planes.OnlyPictureWritten());
    }
}

// Against the float matrix over the samples the words hold; chroma is the
// mean of four rounded per-pixel values, so its deviation is larger than
// the 24-bit conversion's. Measured, then asserted.
TEST_F(Rgb16Test, RandomFramesAgainstTheFloatMatrix) {
    const struct {
        bool rgb565;
        double y, u, v;
    } cases[] = {{false, 1.46, 0.96, 0.94}, {true, 1.46, 0.96, 0.97}};  // measured 1.448 0.950 0.927; 1.448 0.950 0.959
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rgb565 ? "5-6-5" : "5-5-5");
        const int width = 352, height = 288;
        Prepare(width, height, c.rgb565);
        // The fixed seed repeats the same frame on each run, which lets the bounds sit just above
        // the measured deviations.
        std::vector<uint8_t> source = testing_support::RandomBytes(static_cast<size_t>(width) * height * 2, 11);
        SetSource(source);
        qelenc::convert::ConvertRgb16(Description());
        const testing_support::Deviation worst =
            testing_support::DeviationFromTheFloatMatrix(planes, [&](int r, int col, double out[3]) {
                // Reassembles the little-endian word from the source bytes, independently of the
                // converter's own reading.
                const unsigned p = source[(static_cast<size_t>(r) * width + col) * 2] |
                                   (source[(static_cast<size_t>(r) * width + col) * 2 + 1] << 8);
                // The reference gets the samples widened by shifts, not stretched to 255, so the
                // deviation measures the conversion arithmetic alone. In 5-5-5 the mask after the
                // shift by 10 drops bit 15.
                if (c.rgb565) {
                    out[0] = ((p >> 11) & 31) << 3;
                    out[1] = ((p >> 5) & 63) << 2;
                } else {
                    out[0] = ((p >> 10) & 31) << 3;
                    out[1] = ((p >> 5) & 31) << 3;
                }
                out[2] = (p & 31) << 3;
            });
        EXPECT_LE(worst.y, c.y);
        EXPECT_LE(worst.u, c.u);
        EXPECT_LE(worst.v, c.v);
    }
}

TEST_F(Rgb16Test, RowOrderAndStrides) {
    for (bool h263 : {false, true}) {
        SCOPED_TRACE(h263 ? "H263" : "TMSL");
        // Width 16: 32 bytes per row; row r holds grey level r, whose
        // samples widen to 8 r.
        Prepare(16, 32, false, h263);
        // With 32 rows each 5-bit level occurs in exactly one row, so a swapped or repeated row
        // shows up. Row 3 holds 0x0C63, three samples of 24, and its luma is 7 + 14 + 3 = 24.
        std::vector<uint8_t> source = Frame(16, 32, [](int r, int) {
            return static_cast<uint16_t>((r << 10) | (r << 5) | r);
        });
        SetSource(source);
        qelenc::convert::ConvertRgb16(Description());
        for (int r = 0; r < 32; ++r) {
            // Column 15 is the last of the row, so a row that starts at the wrong source offset
            // would pick up the next row's grey here.
            ASSERT_TRUE(testing_support::SamplesAre(planes, {{Plane::Y, r, 15, RoundedLuma(8 * r, 8 * r, 8 * r)}}));
        }
        EXPECT_TRUE(planes.OnlyPictureWritten());
    }
}

} // namespace
