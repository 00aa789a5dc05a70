// Packed 4:2:2, YV12 and QCIY sources.
#include <gtest/gtest.h>

#include "conversion_checks.h"
#include "convert/convert.h"

namespace {

using testing_support::Block;
using testing_support::ConversionTest;
using testing_support::EveryBlockIs;
using testing_support::Plane;
using testing_support::Sample;
using testing_support::SamplesAre;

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
        // Two rows of four pixels, two chroma pairs.
        const Block group{2,
                          4,
                          {c.ya[0], c.ya[1], c.ya[2], c.ya[3], c.yb[0], c.yb[1], c.yb[2], c.yb[3]},
                          {c.u[0], c.u[1]},
                          {c.v[0], c.v[1]}};
        ASSERT_TRUE(EveryBlockIs(planes, group));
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
        EXPECT_TRUE(EveryBlockIs(planes, testing_support::Block2x2(0, 0, 0, 0, c.result, c.result)));
    }
}

// A 176 x 144 planar frame of zeros but for a few marked bytes, each of
// which must land at its own place: the planes' offsets, and YV12's rows in
// reverse order with V before U. The source holds exactly the bytes the
// layout reads: a read past them is a fault the sanitizer build reports.
struct Mark {
    size_t offset;
    Plane plane;
    int row, column;
};

TEST_F(YuvTest, PlanarPlaneOffsets) {
    // YV12 at each gap (biXPelsPerMeter 2 is none): the V plane at vStart,
    // U at uStart.
    auto yv12 = [](size_t vStart, size_t uStart, size_t bytes) {
        return std::vector<Mark>{{0, Plane::Y, 143, 0},          {175, Plane::Y, 143, 175},
                                 {176, Plane::Y, 142, 0},        {vStart, Plane::V, 71, 0},
                                 {vStart + 87, Plane::V, 71, 87}, {uStart, Plane::U, 71, 0},
                                 {uStart + 88 * 71, Plane::U, 0, 0}, {bytes - 1, Plane::U, 0, 87}};
    };
    const struct {
        const char *name;
        void (*convert)(const qelenc::convert::FrameDescription &);
        int32_t xPels;  // YV12 only
        size_t bytes;
        std::vector<Mark> marks;
    } cases[] = {
        {"YV12 without a gap", qelenc::convert::ConvertYv12, 2, 38016, yv12(25344, 31680, 38016)},
        {"YV12 with a gap", qelenc::convert::ConvertYv12, 3, 38024, yv12(25348, 31688, 38024)},
        {"YV12 with an overlap", qelenc::convert::ConvertYv12, 0, 38000, yv12(25336, 31664, 38000)},
        {"QCIY",
         qelenc::convert::ConvertQciy,
         2,
         38016,
         {{0, Plane::Y, 0, 0},
          {176 * 143, Plane::Y, 143, 0},
          {25344, Plane::U, 0, 0},
          {25344 + 88, Plane::U, 1, 0},
          {31680, Plane::V, 0, 0},
          {38015, Plane::V, 71, 87}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool h263 : {false, true}) {
            SetGeometry(176, 144, h263);
            testing_support::Default().run.yv12Extra = static_cast<int16_t>(c.xPels - 2);
            std::vector<uint8_t> source(c.bytes, 0);
            std::vector<Sample> expected;
            for (size_t k = 0; k < c.marks.size(); ++k) {
                const Mark &m = c.marks[k];
                source[m.offset] = static_cast<uint8_t>(k + 1);
                expected.push_back({m.plane, m.row, m.column, static_cast<int>(k + 1)});
            }
            SetSource(source);
            c.convert(Description());
            EXPECT_TRUE(SamplesAre(planes, expected));
            EXPECT_TRUE(planes.OnlyPictureWritten());
        }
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
            // The last pixel's luma of the last row, and the first pixel's.
            EXPECT_TRUE(SamplesAre(planes, {{Plane::Y, 143, 175, source[176 * 144 * 2 - (kind == 1 ? 2 : 1)]},
                                            {Plane::Y, 0, 0, source[kind == 1 ? 0 : 1]}}));
            EXPECT_TRUE(planes.OnlyPictureWritten());
        }
    }
}

} // namespace
