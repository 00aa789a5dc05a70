// The source format recognised from the input header, and the output header.
#include <gtest/gtest.h>

#include "state/encoder_state.h"
#include "unit_fixture.h"

namespace {

using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;
using qelenc::state::SourceKind;

struct SourceCase {
    const char *name;
    uint32_t compression;
    uint16_t bitCount;
    int16_t status;
    SourceKind kind;
    int32_t outputXPels;
};

const SourceCase kSourceCases[] = {
    {"QCIY", QELENC_SOURCE_QCIY, 12, 0, SourceKind::Qciy, 0},
    {"QCIY with any bit count", QELENC_SOURCE_QCIY, 0, 0, SourceKind::Qciy, 0},
    {"YV12", QELENC_SOURCE_YV12, 12, 0, SourceKind::Yv12, 2},
    {"YUY2", QELENC_SOURCE_YUY2, 16, 0, SourceKind::Yuy2, 1},
    {"UYVY", QELENC_SOURCE_UYVY, 16, 0, SourceKind::Uyvy, 1},
    {"cyuv", QELENC_SOURCE_CYUV, 16, 0, SourceKind::Uyvy, 1},
    {"BI_RGB 16 is 5-5-5", BI_RGB, 16, 0, SourceKind::Rgb555, 0},
    {"BI_RGB 8 is palettised", BI_RGB, 8, 0, SourceKind::Palettised8, 0},
    {"BI_RGB 6 is palettised", BI_RGB, 6, 0, SourceKind::Palettised6, 0},
    {"BI_RGB 4 is palettised", BI_RGB, 4, 0, SourceKind::Palettised4, 0},
    {"BI_RGB 24 is 24-bit", BI_RGB, 24, 0, SourceKind::Rgb24, 0},
    {"BI_BITFIELDS 16 is 5-6-5", BI_BITFIELDS, 16, 0, SourceKind::Rgb565, 0},
    // Depths that no conversion reads are refused.
    {"BI_RLE8", BI_RLE8, 8, -2, SourceKind::Rgb24, 0},
    {"BI_RGB 32", BI_RGB, 32, -2, SourceKind::Rgb24, 0},
    {"BI_RGB 1", BI_RGB, 1, -2, SourceKind::Rgb24, 0},
    {"BI_RGB 2", BI_RGB, 2, -2, SourceKind::Rgb24, 0},
    {"BI_RGB 5", BI_RGB, 5, -2, SourceKind::Rgb24, 0},
    {"BI_RGB 0", BI_RGB, 0, -2, SourceKind::Rgb24, 0},
    {"BI_BITFIELDS 32", BI_BITFIELDS, 32, -2, SourceKind::Rgb24, 0},
    {"BI_BITFIELDS 24", BI_BITFIELDS, 24, -2, SourceKind::Rgb24, 0},
    {"an unknown code", QELENC_FOURCC('M', 'J', 'P', 'G'), 24, -2, SourceKind::Rgb24, 0},
};

TEST_F(EncoderTest, ClassifiesEverySourceFormat) {
    for (const SourceCase &c : kSourceCases) {
        SCOPED_TRACE(c.name);
        // A previous run's kind must not linger: start each case from a
        // 24-bit run.
        BITMAPINFOHEADER rgbInput = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
        ASSERT_EQ(InitFrameEncoder(&rgbInput, &output), 0);

        // Followed by a full colour table, as a palettised header is.
        struct {
            BITMAPINFOHEADER header;
            uint8_t colours[256 * 4];
        } input = {InputHeader(176, 144, c.bitCount, c.compression), {}};
        output = OutputHeader(QELENC_CODEC_TMSL);
        EXPECT_EQ(InitFrameEncoder(&input.header, &output), c.status);
        EXPECT_EQ(testing_support::Default().run.sourceKind, c.kind);
        EXPECT_EQ(output.biXPelsPerMeter, c.outputXPels);
        // The output header is written before the format is judged.
        EXPECT_EQ(output.biSize, 40u);
        EXPECT_EQ(testing_support::Default().run.initialised, c.status == 0 ? 1 : 0);
    }
}

TEST_F(EncoderTest, WritesTheOutputHeader) {
    BITMAPINFOHEADER input = InputHeader(352, 288, 24, BI_RGB);
    input.biXPelsPerMeter = 77;
    input.biYPelsPerMeter = 78;
    input.biClrUsed = 79;
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    ASSERT_EQ(InitFrameEncoder(&input, &output), 0);
    EXPECT_EQ(output.biSize, 40u);
    EXPECT_EQ(output.biWidth, 352);
    EXPECT_EQ(output.biHeight, 288);
    EXPECT_EQ(output.biPlanes, 1);
    EXPECT_EQ(output.biBitCount, 24);
    EXPECT_EQ(output.biCompression, QELENC_CODEC_H263);
    EXPECT_EQ(output.biSizeImage, 0u);
    EXPECT_EQ(output.biXPelsPerMeter, 0);
    EXPECT_EQ(output.biYPelsPerMeter, 0);
    EXPECT_EQ(output.biClrUsed, 0u);
    EXPECT_EQ(output.biClrImportant, 0u);
}

// The gap is kept only where both chroma planes lie within the frame's
// bytes: 38016 at 176 x 144 without a gap, 8 more per unit of gap.
TEST_F(EncoderTest, Yv12PlaneGapComesFromXPelsPerMeter) {
    const struct {
        int32_t xPels;
        uint32_t sizeImage;
        int16_t extra;
    } cases[] = {
        {0, 38016, -2}, {2, 38016, 0}, {3, 38024, 1}, {0x10005, 38040, 3}, {-1, 38016, -3},
        {0, 0, -2},        // biSizeImage 0 stands for the frame without a gap
        {3, 38016, 0},     // 8 bytes past the buffer
        {3, 0, 0},
        {2835, 38016, 0},  // 72 dpi: 22664 bytes past the buffer
        {2835, 38016 + 8 * 2833, 2833},
        {-4998, 38016, 0},   // V within the buffer, U 8320 bytes before it
        {-30000, 38016, 0},  // both before it
        {-3958, 38016, -3960},  // U at the very start
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xPels << ", " << c.sizeImage);
        BITMAPINFOHEADER input = InputHeader(176, 144, 12, QELENC_SOURCE_YV12);
        input.biXPelsPerMeter = c.xPels;
        input.biSizeImage = c.sizeImage;
        BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
        ASSERT_EQ(InitFrameEncoder(&input, &output), 0);
        EXPECT_EQ(testing_support::Default().run.yv12Extra, c.extra);
        EXPECT_EQ(output.biXPelsPerMeter, 2);
    }
}

} // namespace
