// Frame-rate conversion by timestamps: output frame n shows the latest input
// frame whose time, in output frames rounded to the nearest (halves away
// from zero), is at most n. The counts below are worked out from that rule.
#include <gtest/gtest.h>

#include <vector>

#include "frame_rate.h"

namespace {

using qelenc_tool::Rational;
using qelenc_tool::RateConverter;

struct ConversionCase {
    const char *name;
    Rational rate, timeBase;
    std::vector<int64_t> times;
    int64_t end;                  // the last frame's time plus its duration
    std::vector<int64_t> fills;   // output frames each input frame fills
};

TEST(RateConverter, EachInputFrameFillsTheSlotsItsTimeReaches) {
    const ConversionCase cases[] = {
        // 30 to 15: slots round(t / 2) = 0, 1 (0.5 up), 1, 2 (1.5 up), 2, 3
        // (2.5 up): frames 0, 2 and 4 show, the others drop.
        {"halved", {15, 1}, {1, 30}, {0, 1, 2, 3, 4, 5}, 6, {1, 0, 1, 0, 1, 0}},
        // 10 to 25: slots 0, 3 (2.5 up), 5, 8 (7.5 up), and the end at 10.
        {"raised", {25, 1}, {1, 10}, {0, 1, 2, 3}, 4, {3, 2, 3, 2}},
        // Millisecond times from 1000 at 30 fps: 33 ms is slot 0.99 (1), 67
        // ms 2.01 (2), the end at 100 ms slot 3.
        {"offset milliseconds", {30, 1}, {1, 1000}, {1000, 1033, 1067}, 1100, {1, 1, 1}},
        // A 90 kHz clock at 30000/1001: 3003 ticks are exactly one frame.
        {"NTSC on 90 kHz", {30000, 1001}, {1, 90000}, {0, 3003, 6006}, 9009, {1, 1, 1}},
        // Times out of order: frame 2 (time 1) follows frame 1 (time 2) and
        // is the latest frame to reach slot 2, so frame 1 shows nowhere.
        {"time going back", {10, 1}, {1, 10}, {0, 2, 1, 3}, 4, {2, 0, 1, 1}},
        // Two frames on one time: the first is dropped.
        {"same time twice", {10, 1}, {1, 10}, {0, 1, 1, 2}, 3, {1, 0, 1, 1}},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.name);
        RateConverter converter(c.rate, c.timeBase);
        std::vector<int64_t> fills;
        for (size_t i = 0; i < c.times.size(); ++i) {
            const int64_t filled = converter.Push(c.times[i]);
            if (i == 0) {
                EXPECT_EQ(filled, 0) << "the first frame fills nothing until the next arrives";
            } else {
                fills.push_back(filled);
            }
        }
        fills.push_back(converter.Finish(c.end));
        EXPECT_EQ(fills, c.fills);
    }
}

TEST(RateConverter, AnInputWithNoFramesFillsNothing) {
    RateConverter converter({15, 1}, {1, 30});
    EXPECT_EQ(converter.Finish(100), 0);
}

} // namespace
