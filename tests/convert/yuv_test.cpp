// Packed 4:2:2, YV12 and QCIY sources.
#include <gtest/gtest.h>

#include "convert/convert.h"
#include "planes_fixture.h"

namespace {

using testing_support::ConversionTest;

class YuvTest : public ConversionTest {};

// One 8-byte group over another, repeated across a 16 x 16 frame.
std::vector<uint8_t> PackedFrame(const uint8_t (&rowA)[8], const uint8_t (&rowB)[8]) {
    std::vector<uint8_t> bytes(16 * 16 * 2);
    for (int r = 0; r < 16; ++r) {
        for (int g = 0; g < 4; ++g) {
            for (int k = 0; k < 8; ++k) {
                bytes[static_cast<size_t>(r) * 32 + 8 * g + k] = r % 2 == 0 ? rowA[k] : rowB[k];
            }
        }
    }
    return bytes;
}

TEST_F(YuvTest, PackedGroupsInBothByteOrders) {
    const uint8_t rowA[8] = {10, 100, 20, 200, 30, 101, 40, 201};
    const uint8_t rowB[8] = {50, 110, 60, 210, 70, 111, 80, 211};
    const struct {
        int16_t kind;
        int ya[4], yb[4], u[2], v[2];
    } cases[] = {
        {1, {10, 20, 30, 40}, {50, 60, 70, 80}, {105, 106}, {205, 206}},
        {2, {100, 200, 101, 201}, {110, 210, 111, 211}, {30, 50}, {40, 60}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        SetGeometry(16, 16, false);
        std::vector<uint8_t> source = PackedFrame(rowA, rowB);
        SetSource(source);
        qelenc::convert::ConvertPackedYuv(Description(), c.kind);
        for (int k = 0; k < 8; ++k) {
            for (int m = 0; m < 4; ++m) {
                for (int p = 0; p < 4; ++p) {
                    ASSERT_EQ(planes.Y(2 * k, 4 * m + p), c.ya[p]);
                    ASSERT_EQ(planes.Y(2 * k + 1, 4 * m + p), c.yb[p]);
                }
                ASSERT_EQ(planes.U(k, 2 * m), c.u[0]);
                ASSERT_EQ(planes.U(k, 2 * m + 1), c.u[1]);
                ASSERT_EQ(planes.V(k, 2 * m), c.v[0]);
                ASSERT_EQ(planes.V(k, 2 * m + 1), c.v[1]);
            }
        }
        EXPECT_TRUE(planes.OnlyPictureWritten());
    }
}

TEST_F(YuvTest, PackedChromaAveragesRoundDown) {
    const struct {
        uint8_t above, below, result;
    } cases[] = {{0, 255, 127}, {1, 2, 1}, {255, 255, 255}};
    for (const auto &c : cases) {
        SetGeometry(16, 16, false);
        const uint8_t rowA[8] = {0, c.above, 0, c.above, 0, c.above, 0, c.above};
        const uint8_t rowB[8] = {0, c.below, 0, c.below, 0, c.below, 0, c.below};
        std::vector<uint8_t> source = PackedFrame(rowA, rowB);
        SetSource(source);
        qelenc::convert::ConvertPackedYuv(Description(), 1);
        EXPECT_EQ(planes.U(0, 0), c.result);
        EXPECT_EQ(planes.V(7, 7), c.result);
    }
}

// A 176 x 144 planar frame whose every byte tells its own offset: the
// offset's low byte, except at the few offsets a test watches.
TEST_F(YuvTest, Yv12PlaneOffsetsAndReversedRows) {
    const struct {
        int32_t xPels;
        size_t vStart, uStart, bytesRead;
    } cases[] = {{2, 25344, 31680, 38016}, {3, 25348, 31688, 38024}, {0, 25336, 31664, 38000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xPels);
        for (bool h263 : {false, true}) {
            SetGeometry(176, 144, h263);
            qelenc::state::run.yv12Extra = static_cast<int16_t>(c.xPels - 2);
            // Exactly the bytes the layout reads: a read past them is a fault
            // the sanitizer build reports.
            std::vector<uint8_t> source(c.bytesRead, 0);
            source[0] = 1;                           // Y row 143, column 0
            source[175] = 2;                         // Y row 143, column 175
            source[176] = 3;                         // Y row 142, column 0
            source[c.vStart] = 4;                    // V row 71, column 0
            source[c.vStart + 87] = 5;               // V row 71, column 87
            source[c.uStart] = 6;                    // U row 71, column 0
            source[c.uStart + 88 * 71] = 7;          // U row 0, column 0
            source[c.bytesRead - 1] = 8;             // U row 0, column 87
            SetSource(source);
            qelenc::convert::ConvertYv12(Description());
            EXPECT_EQ(planes.Y(143, 0), 1);
            EXPECT_EQ(planes.Y(143, 175), 2);
            EXPECT_EQ(planes.Y(142, 0), 3);
            EXPECT_EQ(planes.V(71, 0), 4);
            EXPECT_EQ(planes.V(71, 87), 5);
            EXPECT_EQ(planes.U(71, 0), 6);
            EXPECT_EQ(planes.U(0, 0), 7);
            EXPECT_EQ(planes.U(0, 87), 8);
            EXPECT_TRUE(planes.OnlyPictureWritten());
        }
    }
}

TEST_F(YuvTest, QciyPlaneOffsetsInMemoryOrder) {
    for (bool h263 : {false, true}) {
        SetGeometry(176, 144, h263);
        std::vector<uint8_t> source(38016, 0);
        source[0] = 1;               // Y row 0, column 0
        source[176 * 143] = 2;       // Y row 143, column 0
        source[25344] = 3;           // U row 0
        source[25344 + 88] = 4;      // U row 1
        source[31680] = 5;           // V row 0
        source[38015] = 6;           // V row 71, column 87
        SetSource(source);
        qelenc::convert::ConvertQciy(Description());
        EXPECT_EQ(planes.Y(0, 0), 1);
        EXPECT_EQ(planes.Y(143, 0), 2);
        EXPECT_EQ(planes.U(0, 0), 3);
        EXPECT_EQ(planes.U(1, 0), 4);
        EXPECT_EQ(planes.V(0, 0), 5);
        EXPECT_EQ(planes.V(71, 87), 6);
        EXPECT_TRUE(planes.OnlyPictureWritten());
    }
}

TEST_F(YuvTest, PackedRowsAndStridesUnderBothModules) {
    for (int16_t kind : {1, 2}) {
        for (bool h263 : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind << (h263 ? " H263" : " TMSL"));
            SetGeometry(176, 144, h263);
            std::vector<uint8_t> source = testing_support::RandomBytes(176 * 144 * 2, 4);
            SetSource(source);
            qelenc::convert::ConvertPackedYuv(Description(), kind);
            // The last pixel's luma of the last row.
            EXPECT_EQ(planes.Y(143, 175), source[176 * 144 * 2 - (kind == 1 ? 2 : 1)]);
            EXPECT_EQ(planes.Y(0, 0), source[kind == 1 ? 0 : 1]);
            EXPECT_TRUE(planes.OnlyPictureWritten());
        }
    }
}

} // namespace
