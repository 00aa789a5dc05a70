// 24-bit RGB to YUV 4:2:0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "convert/convert.h"
#include "palettes.h"
#include "planes_fixture.h"

namespace {

using testing_support::ConversionTest;

using testing_support::Bgr;

constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBlack{0, 0, 0};
constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kGreen{0, 255, 0};
constexpr Bgr kBlue{255, 0, 0};

class Rgb24Test : public ConversionTest {
protected:
    // A frame of the given size whose pixel (row, column) is colour(row, column).
    template <typename Colour>
    std::vector<uint8_t> Frame(int width, int height, Colour colour) {
        std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                Bgr p = colour(r, c);
                uint8_t *at = &bytes[(static_cast<size_t>(r) * width + c) * 3];
                at[0] = p.b;
                at[1] = p.g;
                at[2] = p.r;
            }
        }
        return bytes;
    }
};

TEST_F(Rgb24Test, ColourBlocks) {
    const struct {
        const char *name;
        Bgr a0, a1, b0, b1;
        int ya0, ya1, yb0, yb1, u, v;
    } cases[] = {
        {"white", kWhite, kWhite, kWhite, kWhite, 255, 255, 255, 255, 128, 128},
        {"black", kBlack, kBlack, kBlack, kBlack, 0, 0, 0, 0, 128, 128},
        {"blue", kBlue, kBlue, kBlue, kBlue, 29, 29, 29, 29, 255, 107},
        {"red", kRed, kRed, kRed, kRed, 76, 76, 76, 76, 85, 255},
        {"green", kGreen, kGreen, kGreen, kGreen, 150, 150, 150, 150, 44, 21},
        {"white black / red blue", kWhite, kBlack, kRed, kBlue, 255, 0, 76, 29, 149, 155},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetGeometry(16, 16, false);
        std::vector<uint8_t> source = Frame(16, 16, [&](int r, int col) {
            bool top = r % 2 == 0, left = col % 2 == 0;
            return top ? (left ? c.a0 : c.a1) : (left ? c.b0 : c.b1);
        });
        SetSource(source);
        qelenc::convert::ConvertRgb24(Description());
        for (int k = 0; k < 8; ++k) {
            for (int j = 0; j < 8; ++j) {
                ASSERT_EQ(planes.Y(2 * k, 2 * j), c.ya0);
                ASSERT_EQ(planes.Y(2 * k, 2 * j + 1), c.ya1);
                ASSERT_EQ(planes.Y(2 * k + 1, 2 * j), c.yb0);
                ASSERT_EQ(planes.Y(2 * k + 1, 2 * j + 1), c.yb1);
                ASSERT_EQ(planes.U(k, j), c.u);
                ASSERT_EQ(planes.V(k, j), c.v);
            }
        }
        EXPECT_TRUE(planes.OnlyPictureWritten());
    }
}

// Against the float matrix: luma per pixel, chroma from the block's mean.
// The deviations were measured over this frame and are asserted as found.
TEST_F(Rgb24Test, RandomFrameAgainstTheFloatMatrix) {
    const int width = 352, height = 288;
    SetGeometry(width, height, false);
    std::vector<uint8_t> source = testing_support::RandomBytes(static_cast<size_t>(width) * height * 3, 7);
    SetSource(source);
    qelenc::convert::ConvertRgb24(Description());

    auto sample = [&](int r, int c, int channel) { return source[(static_cast<size_t>(r) * width + c) * 3 + channel]; };
    double worstY = 0, worstU = 0, worstV = 0;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            double y = testing_support::FloatY(sample(r, c, 2), sample(r, c, 1), sample(r, c, 0));
            worstY = std::max(worstY, std::fabs(planes.Y(r, c) - y));
        }
    }
    for (int k = 0; k < height / 2; ++k) {
        for (int j = 0; j < width / 2; ++j) {
            double mean[3] = {0, 0, 0};
            for (int dr = 0; dr < 2; ++dr) {
                for (int dc = 0; dc < 2; ++dc) {
                    for (int ch = 0; ch < 3; ++ch) {
                        mean[ch] += sample(2 * k + dr, 2 * j + dc, ch) / 4.0;
                    }
                }
            }
            double u = std::min(255.0, testing_support::FloatU(mean[2], mean[1], mean[0]));
            double v = std::min(255.0, testing_support::FloatV(mean[2], mean[1], mean[0]));
            worstU = std::max(worstU, std::fabs(planes.U(k, j) - u));
            worstV = std::max(worstV, std::fabs(planes.V(k, j) - v));
        }
    }
    EXPECT_LE(worstY, 1.5);  // measured 1.488: three rounded luma terms
    EXPECT_LE(worstU, 1.0);  // measured 0.999
    EXPECT_LE(worstV, 1.0);  // measured 0.999
    std::printf("largest deviation from the float matrix: Y %.3f U %.3f V %.3f\n", worstY, worstU, worstV);
}

TEST_F(Rgb24Test, RowsInMemoryOrder) {
    const int width = 176, height = 144;
    SetGeometry(width, height, false);
    // Row r is grey (r + 40): luma r + 40 (the luma entries of a grey sum to it).
    std::vector<uint8_t> source = Frame(width, height, [](int r, int) {
        uint8_t g = static_cast<uint8_t>(r + 40);
        return Bgr{g, g, g};
    });
    SetSource(source);
    qelenc::convert::ConvertRgb24(Description());
    for (int r = 0; r < height; ++r) {
        int grey = r + 40;
        int expected = static_cast<int>(std::floor(0.299 * grey + 0.5) + std::floor(0.587 * grey + 0.5) +
                                        std::floor(0.114 * grey + 0.5));
        for (int c = 0; c < width; ++c) {
            ASSERT_EQ(planes.Y(r, c), expected) << r << "," << c;
        }
    }
    // The first 528 source bytes are Y row 0: changing one of them changes
    // only that row.
    source[527] = 255;
    source[526] = 255;
    source[525] = 255;
    qelenc::convert::ConvertRgb24(Description());
    EXPECT_EQ(planes.Y(0, 175), 255);
    EXPECT_NE(planes.Y(1, 175), 255);
}

TEST_F(Rgb24Test, StridesOfBothModulesLeaveThePaddingAlone) {
    for (bool h263 : {true, false}) {
        SCOPED_TRACE(h263 ? "H263" : "TMSL");
        SetGeometry(176, 144, h263);
        EXPECT_EQ(planes.lumaStride, h263 ? 208 : 176);
        EXPECT_EQ(planes.chromaStride, h263 ? 104 : 88);
        std::vector<uint8_t> source = testing_support::RandomBytes(176 * 144 * 3, 3);
        SetSource(source);
        qelenc::convert::ConvertRgb24(Description());
        EXPECT_TRUE(planes.OnlyPictureWritten());
        // The last source row lands in the last Y row.
        const uint8_t *last = &source[(143 * 176 + 175) * 3];
        const auto &t = qelenc::convert::conversionTables;
        EXPECT_EQ(planes.Y(143, 175), t.yFromRed[last[2]] + t.yFromGreen[last[1]] + t.yFromBlue[last[0]]);
    }
}

} // namespace
