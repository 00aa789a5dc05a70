// Start-up, skip decisions, booking and the level header, on records set up
// by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "ratecontrol/rate_control.h"
#include "unit_fixture.h"

namespace {

using namespace qelenc::ratecontrol;
using testing_support::ProcessStateTest;

// Checks the rate control one step at a time: each test writes the records a step reads, calls it
// and compares the fields it leaves. In a run the steps feed each other: StartRateControl sets
// targets, limits and quantiser history, DecideSkips turns the excess into skip runs,
// WriteLevelHeader marks the skipped levels, ReadLevelSizes turns a returned frame into bits per
// level, and the Account functions book those into the excess that the next DecideSkips weighs.
// The tests share the process-wide default encoder, so the tables that change it reset it before
// each row.
class RateControlTest : public ProcessStateTest {
protected:
    // Bound once per test, yet still read after ResetProcessState, so the reset has to renew the
    // default encoder in place rather than replace the object.
    RateControl &rc = testing_support::Default().rateControl;
};

// With a base rate, level 0 takes its budget from the rate and not from configuredTargetBits[0],
// which is left unset here. 64000 bits a second at 15.001 frames a second is 64000 * 1000 / 15001
// = 4266 bits a frame, rounded down. Adjustment then begins at level 1, and level 0 gets the
// longer skip limit of 7 where level 2 gets 2.
TEST_F(RateControlTest, BaseRateLayoutStartsLevelZeroByItself) {
    testing_support::Default().settings.levelCount = 3;
    testing_support::Default().settings.firstLevelRate = 64000;
    testing_support::Default().settings.frameRateMilli = 15001;
    testing_support::Default().settings.configuredTargetBits[1] = 2133;
    testing_support::Default().settings.configuredTargetBits[2] = 4266;
    StartRateControl(testing_support::Default());
    EXPECT_EQ(rc.firstAdjustedLevel, 1);
    EXPECT_EQ(rc.levelCurrentTargetBits[0], 4266);
    EXPECT_EQ(rc.levelSkipLimit[0], 7);
    EXPECT_EQ(rc.levelTargetBits[0], 2133);
    EXPECT_EQ(rc.levelQuantiser[0], 4);
    EXPECT_EQ(rc.levelTargetBits[2], 4266);
    EXPECT_EQ(rc.levelSkipLimit[2], 2);
}

TEST_F(RateControlTest, HistoryRingsStartAtTheSecondFinestQuantiser) {
    for (int16_t large : {0, 1}) {
        SCOPED_TRACE(large);
        testing_support::Default().run.largeFrame = large;
        testing_support::Default().settings.levelCount = 2;
        testing_support::Default().settings.firstLevelRate = 0;
        StartRateControl(testing_support::Default());
        EXPECT_EQ(rc.firstAdjustedLevel, 0);
        for (int i = 0; i < 2; ++i) {
            // The running sum must agree with the ring it stands for: 20 entries of 8 make 160, 20
            // entries of 6 make 120. Later decisions read the sum, so a ring filled without it
            // would give wrong skip limits.
            EXPECT_EQ(rc.levelRecentQuantSum[i], large ? 160 : 120);
            EXPECT_EQ(rc.levelOldestQuant[i], 0);
            for (int k = 0; k < kHistoryLength; ++k) {
                EXPECT_EQ(rc.quantHistory[i][k], large ? 8 : 6);
            }
        }
    }
}

TEST_F(RateControlTest, LevelCountNormalisedAtTheStart) {
    // One level clears a base rate left from an earlier call.
    testing_support::Default().settings.levelCount = 1;
    testing_support::Default().settings.firstLevelRate = 64000;
    StartRateControl(testing_support::Default());
    EXPECT_EQ(testing_support::Default().settings.firstLevelRate, 0);
    EXPECT_EQ(rc.firstAdjustedLevel, 0);
    // Key frames only: one level, a base rate taken before the count was
    // forced stays.
    testing_support::Default().settings.levelCount = 3;
    testing_support::Default().settings.firstLevelRate = 64000;
    // Any non-zero value here forces the count from 3 to 1. The rate survives because it is
    // examined while the count is still 3; forcing the count first would clear it, as in the
    // one-level case above, and level 0 would lose its base-rate limit of 7.
    testing_support::Default().settings.intraOnly = 64000;
    testing_support::Default().settings.frameRateMilli = 15001;
    StartRateControl(testing_support::Default());
    EXPECT_EQ(testing_support::Default().settings.levelCount, 1);
    EXPECT_EQ(testing_support::Default().settings.firstLevelRate, 64000);
    EXPECT_EQ(rc.levelSkipLimit[0], 7);
}

// One level i of an ordinary multi-level run, set up for DecideSkips.
void SetLevel(int i, int32_t target, int32_t excess, int32_t limit, int16_t recentSum) {
    testing_support::Default().rateControl.levelTargetBits[i] = target;
    // The current target starts equal to the nominal one, so any difference after DecideSkips is
    // what the decision added.
    testing_support::Default().rateControl.levelCurrentTargetBits[i] = target;
    testing_support::Default().rateControl.levelExcessBits[i] = excess;
    testing_support::Default().rateControl.levelSkipLimit[i] = limit;
    testing_support::Default().rateControl.levelRecentQuantSum[i] = recentSum;
    // A pending run would be counted down instead of decided anew, so it has to be zero before the
    // call under test.
    testing_support::Default().rateControl.levelSkipLeft[i] = 0;
}

// In the rows driven by the excess, a skip adds half the target to the next frame and takes that
// half, less 32 bits, off the excess. For two skips at 4000 the target becomes 4000 + 2 * 2000 =
// 8000 and the excess 9000 - 2 * 1968 = 5064. The row driven by coarse history charges the 32 bits
// to the target instead: 4000 + 2000 - 32 = 5968, and 1000 - 2000 = -1000. A sum of 180 is not yet
// coarse, while an excess equal to the target already skips.
TEST_F(RateControlTest, OrdinarySkipDecisions) {
    const struct {
        const char *name;
        int32_t excess, limit;
        int16_t recentSum;
        int16_t keyFlag;
        int16_t skipLeft;
        int32_t nextTarget, nextExcess;
    } cases[] = {
        {"two frames in the excess", 9000, 2, 120, 0, 2, 8000, 5064},
        {"limited to one", 9000, 1, 120, 0, 1, 6000, 7032},
        {"coarse history skips one", 1000, 2, 200, 0, 1, 5968, -1000},
        {"history at 180 codes", 1000, 2, 180, 0, 0, 4000, 1000},
        {"just below the target", 3999, 2, 120, 0, 0, 4000, 3999},
        {"exactly the target", 4000, 2, 120, 0, 1, 6000, 2032},
        {"a key frame codes at the nominal target", 9000, 2, 200, 1, 0, 4000, 9000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        testing_support::Default().settings.levelCount = 2;
        SetLevel(1, 4000, c.excess, c.limit, c.recentSum);
        DecideSkips(testing_support::Default(), c.keyFlag);
        EXPECT_EQ(rc.levelSkipLeft[1], c.skipLeft);
        EXPECT_EQ(rc.levelCurrentTargetBits[1], c.nextTarget);
        EXPECT_EQ(rc.levelExcessBits[1], c.nextExcess);
    }
}

TEST_F(RateControlTest, SkipRunCountsDownAndOneLevelNeverSkips) {
    testing_support::Default().settings.levelCount = 2;
    SetLevel(1, 4000, 9000, 2, 120);
    DecideSkips(testing_support::Default(), 0);
    ASSERT_EQ(rc.levelSkipLeft[1], 2);
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[1], 1);
    // The excess is still 5064, above the nominal 4000, but a run that has just counted down to 0
    // does not start another in the same call. This frame is coded, with the bits saved by the two
    // skips.
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[1], 0);
    EXPECT_EQ(rc.levelCurrentTargetBits[1], 8000);  // still the raised target

    qelenc::api::ResetProcessState();
    testing_support::Default().settings.levelCount = 1;
    SetLevel(0, 4000, 90000, 7, 400);
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 0);
    EXPECT_EQ(rc.levelExcessBits[0], 90000);
}

// The base level uses its skip limit as a minimum, not as a cap. Each skip here takes the whole
// target less 32 bits off the excess, and the skips added to reach the minimum count too: 5000 - 7
// * 1968 = -8776.
TEST_F(RateControlTest, BaseLevelSkipsAtLeastHalfTheFrameRate) {
    testing_support::Default().settings.levelCount = 2;
    testing_support::Default().run.frameCount = 100;
    rc.firstAdjustedLevel = 1;
    SetLevel(1, 4000, 0, 2, 120);
    rc.levelExcessBits[0] = 5000;
    rc.levelCurrentTargetBits[0] = 2000;
    rc.levelSkipLimit[0] = 7;
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 7);  // a count of 3, raised to the minimum
    EXPECT_EQ(rc.levelExcessBits[0], -8776);
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 6);

    // A count above the minimum stands.
    rc.levelSkipLeft[0] = 0;
    rc.levelExcessBits[0] = 20000;
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 10);
    EXPECT_EQ(rc.levelExcessBits[0], 20000 + (32 - 2000) * 10);
}

// With a target of 0 a skip adds 32 bits to the excess instead of lowering it, so counting until
// the excess is used up would not end. The stop at 32767, the largest signed 16-bit value, ends
// it, and the limit of 7 set here does not apply.
TEST_F(RateControlTest, NonPositiveTargetsStopCountingAt32767) {
    // Key frames only with a target of 0: the count has no bound of its own.
    testing_support::Default().settings.levelCount = 1;
    testing_support::Default().settings.intraOnly = 30000;
    SetLevel(0, 0, 5, 7, 0);
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 32767);
    EXPECT_EQ(rc.levelExcessBits[0], 5 + 32 * 32767);

    // The base level with a negative target.
    qelenc::api::ResetProcessState();
    testing_support::Default().settings.levelCount = 2;
    testing_support::Default().run.frameCount = 3;
    rc.firstAdjustedLevel = 1;
    SetLevel(1, 4000, 0, 2, 120);
    rc.levelExcessBits[0] = 10;
    rc.levelCurrentTargetBits[0] = -50;
    rc.levelSkipLimit[0] = 7;
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 32767);
}

// In this mode the flag decides, not the excess: 100 is far below the target of 4266, yet the
// frame is skipped. The whole target is credited, without the 32 bits charged in the ordinary
// decisions. A set flag codes the frame and leaves the excess as it was.
TEST_F(RateControlTest, ChangedFramesOnlySkipsEveryUnchangedFrame) {
    testing_support::Default().settings.levelCount = 1;
    testing_support::Default().settings.staticFrameMode = 1;
    SetLevel(0, 4266, 100, 2, 120);
    DecideSkips(testing_support::Default(), 0);
    EXPECT_EQ(rc.levelSkipLeft[0], 1);
    EXPECT_EQ(rc.levelExcessBits[0], 100 - 4266);
    DecideSkips(testing_support::Default(), 1);
    EXPECT_EQ(rc.levelSkipLeft[0], 0);
    EXPECT_EQ(rc.levelExcessBits[0], 100 - 4266);
}

// The sum covers 20 quantisers, so 240 is a mean of 12, 280 of 14 and 340 of 17. The edges differ
// in kind: 240 and 340 already take the higher limit, while 280 keeps the lower one and 281 is the
// first to move up.
TEST_F(RateControlTest, SkipLimitFromTheQuantiserHistory) {
    const struct {
        int16_t sum;
        int32_t limit;
    } cases[] = {{120, 1}, {239, 1}, {240, 2}, {280, 2}, {281, 3}, {320, 3}, {321, 3},
                 {339, 3}, {340, 4}, {359, 4}, {400, 7}};
    for (const auto &c : cases) {
        EXPECT_EQ(SkipLimitFromHistory(c.sum), c.limit) << c.sum;
    }
}

TEST_F(RateControlTest, BookingKeyAndDeltaFrames) {
    testing_support::Default().settings.levelCount = 3;
    rc.firstAdjustedLevel = 1;
    for (int i = 0; i < 3; ++i) {
        rc.levelCurrentTargetBits[i] = 1000 * (i + 1);
        rc.levelFrameExcess[i] = 100 * (i + 1);
        rc.levelExcessBits[i] = 10;
        rc.levelRecentQuantSum[i] = 300;
    }
    // Books the levels from firstAdjustedLevel up. A frame's size is its target plus its frame
    // excess, so level 2 totals 3000 + 300 = 3300, and its skip limit is renewed from the
    // quantiser sum of 300.
    AccountKeyFrame(testing_support::Default());
    EXPECT_EQ(rc.keyFrameCount, 1);
    EXPECT_EQ(rc.levelExcessBits[0], 10);  // the base level is booked apart
    EXPECT_EQ(rc.levelExcessBits[1], 210);
    EXPECT_EQ(rc.levelTotalBits[2], 3300);
    EXPECT_EQ(rc.levelSkipLimit[2], 3);
    AccountDeltaLevel(testing_support::Default(), 1);
    EXPECT_EQ(rc.levelExcessBits[1], 410);
    // Two frames of 2000 + 200 bits. The same frame excess is added again because booking does not
    // clear it.
    EXPECT_EQ(rc.levelTotalBits[1], 4400);
    AccountBaseLevel(testing_support::Default());
    EXPECT_EQ(rc.levelExcessBits[0], 110);
    EXPECT_EQ(rc.levelTotalBits[0], 1100);
    EXPECT_EQ(rc.keyFrameCount, 1);
}

// The first byte is the level count, plus 128 when there is no base rate, or 0 for H.263. One byte
// per level follows: its quantiser, or 30 while a skip run is pending.
TEST_F(RateControlTest, LevelHeaderLayouts) {
    const struct {
        const char *name;
        int16_t levels;
        int32_t firstLevelRate;
        int16_t isH263;
        int16_t skipLevel;  // -1: none
        uint8_t expected[4];
    } cases[] = {
        {"three ordinary levels", 3, 0, 0, -1, {131, 8, 9, 10}},
        {"three levels with a base rate", 3, 64000, 0, -1, {3, 8, 9, 10}},
        {"one level", 1, 0, 0, -1, {129, 8}},
        {"one level skipped", 1, 0, 0, 0, {129, 30}},
        {"second of three skipped", 3, 0, 0, 1, {131, 8, 30, 10}},
        {"H.263", 1, 0, 1, -1, {0, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        testing_support::Default().settings.levelCount = c.levels;
        testing_support::Default().settings.firstLevelRate = c.firstLevelRate;
        testing_support::Default().run.codec =
            qelenc::state::CodecDescriptorOf(c.isH263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL);
        for (int i = 0; i < c.levels; ++i) {
            rc.levelQuantiser[i] = static_cast<int16_t>(8 + i);
            rc.levelSkipLeft[i] = i == c.skipLevel ? 2 : 0;
        }
        uint8_t buffer[16];
        // The fill shows up a write past the header: the byte after the last level must still be
        // 0xCC.
        std::memset(buffer, 0xCC, sizeof buffer);
        WriteLevelHeader(testing_support::Default(), buffer);
        EXPECT_EQ(std::memcmp(buffer, c.expected, 1 + c.levels), 0);
        EXPECT_EQ(buffer[1 + c.levels], 0xCC);
        // For H.263 the quantiser also goes to the codec parameters; for the other codec that
        // field stays 0.
        EXPECT_EQ(testing_support::Default().codecParams.quantiser, c.isH263 ? 8 : 0);
    }
}

// The first byte is the level count plus 2, then each level has a two-byte length, low byte first,
// and its data. Sizes are stored in bits, so 100 bytes give 800. If the table does not fit the
// returned bytes, the whole frame goes to level 0: at 104 bytes the last length field is cut
// short, and level 0 gets 104 * 8 = 832, not the 800 already parsed.
TEST_F(RateControlTest, ReadingTheLevelSizeTable) {
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t result;
        int16_t levelSkipped;  // -1: none
        int16_t reported;      // the table's level count, 0 for no table
        int32_t excess0, excess1;
    } cases[] = {
        // 4, L0 = 100, level 0's 100 bytes, L1 = 0: 105 bytes.
        {"two levels", {4, 100, 0}, 105, -1, 2, 800, 0},
        {"second level skipped keeps its value", {4, 100, 0}, 105, 1, 2, 800, -7},
        {"no table below 3", {2, 1, 1}, 50, -1, 0, 400, -7},
        {"no table above 15", {16, 1, 1}, 50, -1, 0, 400, -7},
        {"a level's data past the returned bytes", {4, 100, 0}, 50, -1, 0, 400, -7},
        {"a length field past the returned bytes", {4, 100, 0}, 104, -1, 0, 832, -7},
        {"a short second length field", {4, 2, 0, 0, 0}, 6, -1, 0, 48, -7},
        {"nothing returned", {4, 0, 0, 0, 0}, 0, -1, 0, 0, -7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        testing_support::Default().settings.levelCount = 5;
        // A value no size can produce, so a level left untouched can be told from one booked as
        // empty.
        rc.levelFrameExcess[0] = -7;
        rc.levelFrameExcess[1] = -7;
        if (c.levelSkipped >= 0) {
            rc.levelSkipLeft[c.levelSkipped] = 1;
        }
        // The returned bytes alone, in a buffer of exactly that size.
        std::vector<uint8_t> frame(c.bytes);
        // Cuts as well as pads: the last row drops its five bytes and passes a length of 0.
        frame.resize(static_cast<size_t>(c.result), 0);
        EXPECT_EQ(ReadLevelSizes(testing_support::Default().rateControl, frame.data(), c.result), c.reported);
        // The count goes to the run through the booking of the frame.
        EXPECT_EQ(testing_support::Default().settings.levelCount, 5);
        EXPECT_EQ(rc.levelFrameExcess[0], c.excess0);
        EXPECT_EQ(rc.levelFrameExcess[1], c.excess1);
    }
}

TEST_F(RateControlTest, ThirteenLevelsAreReadAsTwelve) {
    // 15, then twelve empty levels and a thirteenth that is never read.
    std::vector<uint8_t> frame(1 + 2 * 12, 0);
    frame[0] = 15;
    frame[3] = 5;  // level 1: 5 bytes
    // Level 1's data goes in after the count byte and two length fields, 1 + 2 + 2 = 5, which
    // moves the later length fields along. A reader that failed to step over it would take 0xEE
    // bytes for lengths.
    frame.insert(frame.begin() + 5, 5, 0xEE);
    for (int i = 0; i < 12; ++i) {
        rc.levelFrameExcess[i] = -1;
    }
    // The first byte promises 15 - 2 = 13 levels, but the buffer ends after the twelfth length
    // field. A reader that tried the thirteenth would find no room and report no table instead of
    // 12.
    EXPECT_EQ(ReadLevelSizes(testing_support::Default().rateControl, frame.data(), static_cast<int32_t>(frame.size())), 12);
    EXPECT_EQ(rc.levelFrameExcess[0], 0);
    EXPECT_EQ(rc.levelFrameExcess[1], 40);
    EXPECT_EQ(rc.levelFrameExcess[11], 0);
}

} // namespace
