// The half-size preview written back over the source.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/convert.h"
#include "planes_fixture.h"

namespace {

using testing_support::ConversionTest;

// Checks WritePreview, which turns the planes into a packed blue, green, red image of half the
// width and height, taking one luma sample and one chroma pair for each 2 x 2 block. A test sets
// the geometry first, because FillPlanes relies on the plane sizes and strides, then fills the
// planes and compares the bytes written.
class PreviewTest : public ConversionTest {
protected:
    // Fills every plane sample with one value.
    void FillPlanes(uint8_t y, uint8_t u, uint8_t v) {
        // Goes row by row so that the padding between rows at the wider H.263 stride is left
        // alone.
        for (int r = 0; r < planes.height; ++r) {
            std::memset(planes.set.y + r * planes.lumaStride, y, static_cast<size_t>(planes.width));
        }
        for (int r = 0; r < planes.height / 2; ++r) {
            std::memset(planes.set.u + r * planes.chromaStride, u, static_cast<size_t>(planes.width / 2));
            std::memset(planes.set.v + r * planes.chromaStride, v, static_cast<size_t>(planes.width / 2));
        }
    }
};

TEST_F(PreviewTest, ColourTriples) {
    // The chroma products are cut towards zero, not rounded, before the sum is clamped. For 150,
    // 44, 21 blue is 150 + int(1.772 * -84) = 150 - 148 = 2; rounding would give 1.
    const struct {
        uint8_t y, u, v;
        uint8_t blue, green, red;
    } cases[] = {
        {0, 128, 128, 0, 0, 0},     {255, 128, 128, 255, 255, 255}, {76, 85, 255, 0, 0, 254},
        {29, 255, 107, 254, 0, 0},  {150, 44, 21, 2, 254, 0},       {128, 0, 255, 0, 82, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << " " << int(c.u) << " " << int(c.v));
        SetGeometry(16, 16, false);
        FillPlanes(c.y, c.u, c.v);
        uint8_t out[3 * 8 * 8];
        qelenc::convert::WritePreview(Description(), out);
        EXPECT_EQ(out[0], c.blue);
        EXPECT_EQ(out[1], c.green);
        EXPECT_EQ(out[2], c.red);
        EXPECT_EQ(out[sizeof out - 1], c.red);
    }
}

TEST_F(PreviewTest, HalfSizeImageAndNothingBeyondIt) {
    SetGeometry(176, 144, false);
    FillPlanes(200, 128, 128);
    std::vector<uint8_t> buffer(176 * 144 * 3, 0x11);
    qelenc::convert::WritePreview(Description(), buffer.data());
    // 88 x 72 pixels of 3 bytes each.
    EXPECT_EQ(qelenc::convert::PreviewBytes(Description()), 19008);
    for (size_t i = 0; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], i < 19008 ? 200 : 0x11) << i;
    }
}

TEST_F(PreviewTest, ReadsTheTopLeftSampleOfEachBlockAtEitherStride) {
    for (bool h263 : {true, false}) {
        SCOPED_TRACE(h263 ? "H263" : "TMSL");
        SetGeometry(176, 144, h263);
        FillPlanes(0, 128, 128);
        // Preview row 1 comes from Y row 2 (416 or 352 bytes in) and chroma
        // row 1 (104 or 88 bytes in); the odd rows and columns are never read.
        EXPECT_EQ(2 * planes.lumaStride, h263 ? 416 : 352);
        EXPECT_EQ(planes.chromaStride, h263 ? 104 : 88);
        planes.set.y[2 * planes.lumaStride] = 255;
        // Decoys in row 3 and, on the next line, column 1: reading or averaging them would change
        // the values expected below.
        planes.set.y[3 * planes.lumaStride] = 99;
        planes.set.y[2 * planes.lumaStride + 1] = 99;
        planes.set.v[planes.chromaStride] = 255;
        std::vector<uint8_t> buffer(19008, 0);
        qelenc::convert::WritePreview(Description(), buffer.data());
        const uint8_t *row1 = &buffer[264];
        EXPECT_EQ(row1[0], 255);  // blue: 255 + 0
        EXPECT_EQ(row1[1], 165);  // green: 255 - 90
        EXPECT_EQ(row1[2], 255);  // red: 255 + 178, clamped
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(row1[3], 0);    // the next block is untouched by the odd column
    }
}

TEST_F(PreviewTest, FourBitPalettisedFramesGetOnlyTheRowsThatFit) {
    // 176 x 144 at 4 bits: 12672 bytes, 48 whole preview rows of 264 bytes.
    SetGeometry(176, 144, false);
    SetPaletteBits(4);
    FillPlanes(50, 128, 128);
    EXPECT_EQ(qelenc::convert::PreviewBytes(Description()), 48 * 264);
    std::vector<uint8_t> frame(12672, 0x11);  // exactly the host's frame
    qelenc::convert::WritePreview(Description(), frame.data());
    EXPECT_EQ(frame.front(), 50);
    EXPECT_EQ(frame.back(), 50);
}

} // namespace
