// The plot's series: the frames of a run gathered into at most a panel of
// columns, a frame each while they fit and twice as many each time they do
// not, with each column's most and total bits, coded frames, marks and the
// running rate at its end, worked out by hand for runs on either side of
// each doubling.
#include "rate_series.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qelenc_tool::FrameRecord;
using qelenc_tool::kPlotColumns;
using qelenc_tool::LevelRecord;
using qelenc_tool::RateSeries;

// Frame `frame` of a one-level run at 15 fps: even frames coded at
// quantiser 8 in 1000 bytes (8 kbit), odd ones not coded; a key frame every
// 100 frames; frame `dropped` dropped.
FrameRecord Frame(long frame, long dropped) {
    FrameRecord r;
    r.frame = frame;
    r.fps = 15;
    r.dropped = frame == dropped;
    LevelRecord l;
    l.bytes = frame % 2 == 0 ? 1000 : 0;
    l.quantiser = frame % 2 == 0 ? 8 : 0;
    l.key = frame % 100 == 0;
    l.targetKbps = 64;
    r.levels.push_back(l);
    return r;
}

RateSeries SeriesOf(long frames, long dropped = -1) {
    RateSeries series;
    for (long f = 0; f < frames; ++f) {
        series.Add(Frame(f, dropped));
    }
    return series;
}

TEST(RateSeries, GathersTheFramesIntoAtMostAPanelOfColumns) {
    ASSERT_EQ(kPlotColumns, 832);
    const struct {
        long frames;
        size_t columns;
        long framesPerColumn;
    } cases[] = {
        {1, 1, 1},
        {832, 832, 1},
        {833, 417, 2},  // 416 columns of 2 and one of 1
        {1664, 832, 2},
        {1665, 417, 4},
        {100000, 782, 128},  // 781 columns of 128 and one of 32
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        const RateSeries series = SeriesOf(c.frames);
        ASSERT_EQ(series.Levels().size(), 1u);
        const std::vector<RateSeries::Column> &columns = series.Levels()[0].columns;
        EXPECT_EQ(series.Frames(), c.frames);
        EXPECT_EQ(series.FramesPerColumn(), c.framesPerColumn);
        ASSERT_EQ(columns.size(), c.columns);
        for (size_t k = 0; k < columns.size(); ++k) {
            const long first = static_cast<long>(k) * c.framesPerColumn;
            const long last = std::min(c.frames, first + c.framesPerColumn) - 1;
            ASSERT_EQ(columns[k].firstFrame, first) << k;
            ASSERT_EQ(columns[k].lastFrame, last) << k;
            ASSERT_EQ(columns[k].frames, last - first + 1) << k;
        }
    }
}

// A thousand frames: 500 columns of two frames, one coded (8 kbit, the most
// and the total) and one not (a skip mark); the running rate at the end of
// every column 8 kbit a frame pair at 15 fps, 60 kbit/s. Frame 0 and every
// hundredth are key frames: columns 0, 50, 100, ...; frame 501, dropped,
// marks column 250 dropped instead of skipped.
TEST(RateSeries, KeepsTheMostTheMeanAndTheMarksOfEachColumn) {
    const RateSeries series = SeriesOf(1000, 501);
    ASSERT_EQ(series.FramesPerColumn(), 2);
    const RateSeries::Level &level = series.Levels()[0];
    EXPECT_DOUBLE_EQ(level.sumKbits, 4000);
    EXPECT_EQ(level.targetKbps, 64);
    ASSERT_EQ(level.columns.size(), 500u);
    for (size_t k = 0; k < level.columns.size(); ++k) {
        SCOPED_TRACE(k);
        const RateSeries::Column &c = level.columns[k];
        EXPECT_DOUBLE_EQ(c.mostKbits, 8);
        EXPECT_DOUBLE_EQ(c.sumKbits, 8);
        EXPECT_EQ(c.coded, 1);
        EXPECT_DOUBLE_EQ(c.quantiserSum, 8);
        EXPECT_DOUBLE_EQ(c.rate, 60);
        EXPECT_EQ(c.key, k % 50 == 0);
        EXPECT_EQ(c.dropped, k == 250);
        EXPECT_EQ(c.skipped, k != 250);
    }
}

// The first frame's rate stands for the run; a log without one is read at
// 15 fps.
TEST(RateSeries, TakesTheFrameRateOfTheFirstFrame) {
    const struct {
        double fps, expected;
    } cases[] = {{25, 25}, {0, 15}};
    for (const auto &c : cases) {
        FrameRecord r = Frame(0, -1);
        r.fps = c.fps;
        RateSeries series;
        series.Add(r);
        EXPECT_EQ(series.Fps(), c.expected);
        // One frame of 8 kbit at that rate.
        EXPECT_DOUBLE_EQ(series.Levels()[0].columns[0].rate, 8 * c.expected);
    }
}

} // namespace
