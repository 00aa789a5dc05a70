// 24-bit RGB to YUV 4:2:0.
#include <gtest/gtest.h>

#include <string>

#include "conversion_checks.h"
#include "convert/convert.h"
#include "convert/kernels.h"
#include "palettes.h"
#include "platform/cpu.h"

namespace {

using testing_support::Bgr;
using testing_support::Block2x2;
using testing_support::ConversionTest;
using testing_support::Plane;
using testing_support::RoundedLuma;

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

// The instruction-set ladder, each rung with every set below it: the plain
// rung is the table path.
struct Rung {
    const char *name;
    unsigned features;
};
constexpr unsigned kSse2 = qelenc::platform::kCpuSse2;
constexpr unsigned kSsse3 = kSse2 | qelenc::platform::kCpuSsse3;
constexpr unsigned kAvx2 = kSsse3 | qelenc::platform::kCpuAvx2;
const Rung kRungs[] = {{"plain (tables)", 0}, {"SSE2", kSse2}, {"SSSE3", kSsse3}, {"AVX2", kAvx2}};

// Blocks of known colours, worked by hand from the BT.601 terms, on every
// rung this processor has: a frame wide enough for each vector loop.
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
    int rungsRun = 0;
    for (const Rung &rung : kRungs) {
        if ((qelenc::platform::CpuFeatures() & rung.features) != rung.features) {
            continue;
        }
        SCOPED_TRACE(rung.name);
        qelenc::convert::SetConversionFeatures(rung.features);
        ++rungsRun;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            SetGeometry(96, 32, false);
            std::vector<uint8_t> source = Frame(96, 32, [&](int r, int col) {
                bool top = r % 2 == 0, left = col % 2 == 0;
                return top ? (left ? c.a0 : c.a1) : (left ? c.b0 : c.b1);
            });
            SetSource(source);
            planes.Reallocate();
            qelenc::convert::ConvertRgb24(Description());
            ASSERT_TRUE(testing_support::EveryBlockIs(planes, Block2x2(c.ya0, c.ya1, c.yb0, c.yb1, c.u, c.v)));
            EXPECT_TRUE(planes.OnlyPictureWritten());
        }
    }
    EXPECT_GE(rungsRun, 1);
}

// Against the float matrix: luma per pixel, chroma from the block's mean.
// The deviations were measured over this frame and are asserted as found.
TEST_F(Rgb24Test, RandomFrameAgainstTheFloatMatrix) {
    const int width = 352, height = 288;
    SetGeometry(width, height, false);
    std::vector<uint8_t> source = testing_support::RandomBytes(static_cast<size_t>(width) * height * 3, 7);
    SetSource(source);
    qelenc::convert::ConvertRgb24(Description());

    const testing_support::Deviation worst =
        testing_support::DeviationFromTheFloatMatrix(planes, [&](int r, int c, double rgb[3]) {
            const uint8_t *p = &source[(static_cast<size_t>(r) * width + c) * 3];
            rgb[0] = p[2];
            rgb[1] = p[1];
            rgb[2] = p[0];
        });
    EXPECT_LE(worst.y, 1.5);  // measured 1.488: three rounded luma terms
    EXPECT_LE(worst.u, 1.0);  // measured 0.999
    EXPECT_LE(worst.v, 1.0);  // measured 0.999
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
        const int grey = r + 40, expected = RoundedLuma(grey, grey, grey);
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
        // The last source row lands in the last Y row: its luma is the sum
        // of the three rounded terms of its colour.
        const uint8_t *last = &source[(143 * 176 + 175) * 3];
        EXPECT_TRUE(testing_support::SamplesAre(planes, {{Plane::Y, 143, 175, RoundedLuma(last[2], last[1], last[0])}}));
    }
}

} // namespace
