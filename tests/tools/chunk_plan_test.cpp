// How long the chunks of --threads are, the cores a quota leaves, and the
// words of the progress line; every expected value worked out by hand.
#include <gtest/gtest.h>

#include "chunk_plan.h"
#include "cores.h"
#include "progress.h"

namespace {

using namespace qelenc_tool;

// L = ceil((K - D) / (0.02 D)), from 30 to 1500 frames.
TEST(ChunkPlan, TheKeyFramesShareOfAChunkIsAtMostTwoPercent) {
    const struct {
        double key, delta;
        long length;
    } cases[] = {
        {12000, 1000, 550},  // 11000 / 20
        {4000, 1000, 150},   // 3000 / 20
        {1100, 1000, 30},    // 5, below the shortest
        {100000, 100, 1500}, // 49950, past the longest
        {5000, 0, 30},       // no delta frame coded: no measure
        {900, 1000, 30},     // a key frame smaller than a delta frame costs nothing
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BudgetLength(c.key, c.delta), c.length) << c.key << " " << c.delta;
    }
}

TEST(ChunkPlan, ChunksAreWholeKeyIntervalsOrTheThreadsShares) {
    const struct {
        int keyint;
        long frames;
        int threads;
        long least, length;
    } cases[] = {
        {10, 100, 3, 1, 40},       // 34 frames a thread: four intervals
        {25, -1, 8, 1, 25},        // unknown length: one interval
        {0, 3000, 15, 127, 200},   // the share is longer than the budget asks
        {0, 3000, 15, 550, 550},   // the budget is longer than the share
        {0, -1, 15, 127, 127},     // unknown length: the budget
        {0, 100000, 4, 30, 1000},  // shares past 1000 frames are cut into equal ones
        {0, 3000, 2, 30, 750},     // 1500 a thread: two chunks each
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ChunkLength(c.keyint, c.frames, c.threads, c.least), c.length)
            << c.keyint << " " << c.frames << " " << c.threads << " " << c.least;
    }
}

TEST(Cores, AQuotaCountsAsTheCoresItsTimeFills) {
    EXPECT_EQ(QuotaCores("150000", "100000"), 2);  // 1.5 cores: two threads keep it busy
    EXPECT_EQ(QuotaCores("200000", "100000"), 2);
    EXPECT_EQ(QuotaCores("50000", "100000"), 1);
    EXPECT_EQ(QuotaCores("max", "100000"), 0);     // cgroup v2: no limit
    EXPECT_EQ(QuotaCores("-1", "100000"), 0);      // cgroup v1: no limit
    EXPECT_EQ(QuotaCores("", ""), 0);
    EXPECT_GE(AvailableCores(), 1);
}

TEST(Progress, TheLineGivesRateTimeSpeedAndTheTimeLeft) {
    // 300 frames at 30 fps in 3 s: 10 s of video, 3.33 times real time;
    // 200 frames to go at 100 a second.
    EXPECT_EQ(Progress::Line(300, 128.0, 30.0, 500, 3.0),
              "frame=   300 fps=  100 bitrate=  128.0kbits/s time=00:00:10.00 speed= 3.33x left=00:00:02.00");
    // The length unknown: no time left; an hour and more.
    EXPECT_EQ(Progress::Line(135000, 64.0, 25.0, -1, 900.0),
              "frame=135000 fps=  150 bitrate=   64.0kbits/s time=01:30:00.00 speed= 6.00x");
}

} // namespace
