// SetEnc and SetEncEx.
#include <gtest/gtest.h>

#include <limits>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "unit_fixture.h"

namespace {

// The tests call SetEnc and SetEncEx and compare what arrives in two places: the settings of the
// default context and codecParams, its parameter block. Both are written without a run; one test
// codes frames to show that a changed setting reaches the module. The settings persist from call
// to call, so the table-driven tests call ResetProcessState before each case. Several tests first
// store a known target or option, which shows whether a later refusal left it alone.
CodecParams &codecParams = testing_support::Default().codecParams;
using testing_support::EncoderTest;
using testing_support::ProcessStateTest;

class SettingsTest : public ProcessStateTest {};

TEST_F(SettingsTest, SetEncQuantiserOrBitTarget) {
    // Small positive arguments, here up to 29999, are quantisers and are limited to 4 to 29. Zero
    // and negative ones set a bit target, -6000 giving 6000. From 30000 on, with either sign, the
    // argument asks for key frames only, and the targets agree with 250000 / (|q| - 29999): 30009
    // gives 250000 / 10 = 25000 and 32767 gives 250000 / 2768 = 90.
    const struct {
        int32_t q;
        int32_t intraBefore;
        int32_t constantBitrate;
        int16_t quantiser;  // the setting afterwards
        int32_t target;
        int32_t intraAfter;
    } cases[] = {
        {8, 0, 0, 8, 0, 0},
        {2, 0, 0, 4, 0, 0},
        {31, 0, 0, 29, 0, 0},
        {29999, 0, 0, 29, 0, 0},
        {-6000, 0, 1, -6000, 6000, 0},
        {0, 0, 1, 0, 0, 0},
        {30009, 0, 1, 30009, 25000, 30009},
        {-30004, 0, 1, -30004, 50000, 30004},
        {32767, 0, 1, 32767, 90, 32767},
        {-30000, 0, 1, -30000, 250000, 30000},
        // A key-frame-only request outlasts later bit targets.
        {-6000, 30009, 1, -6000, 25000, 30009},
        // Only the low 16 bits of the argument count: 65544 is 8.
        {65544, 0, 0, 8, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.q << " after intraOnly " << c.intraBefore);
        qelenc::api::ResetProcessState();
        // Set after the reset so that it survives. For -6000 after 30009 the target follows this
        // stored value, again 250000 / 10 = 25000, and not the 6000 asked for.
        testing_support::Default().settings.intraOnly = c.intraBefore;
        codecParams.quantiser = 13;
        EXPECT_EQ(SetEnc(c.q, 0, 0, 0, 0), 0);
        EXPECT_EQ(testing_support::Default().settings.constantBitrate, c.constantBitrate);
        // In bit-target mode the setting keeps the raw 16-bit argument, such as -6000 or 30009,
        // while a quantiser is stored after limiting.
        EXPECT_EQ(testing_support::Default().settings.quantiser, c.quantiser);
        EXPECT_EQ(testing_support::Default().settings.intraOnly, c.intraAfter);
        if (c.constantBitrate) {
            EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[0], c.target);
            EXPECT_EQ(testing_support::Default().settings.requestedTargetBits, c.target);
            EXPECT_EQ(codecParams.quantiser, 13);  // left as it was
        } else {
            EXPECT_EQ(codecParams.quantiser, c.quantiser);
        }
    }
}

TEST_F(SettingsTest, OptionWordsGoStraightIntoTheBlock) {
    // No run is active: the words are stored in the block at once and do not wait for a start.
    // 0x15678 is cut to its low 16 bits, 0x5678, and the non-zero 7 is stored as 1000.
    EXPECT_EQ(SetEnc(8, 0x1234, 1, 0x15678, 7), 0);
    EXPECT_EQ(codecParams.optionA, 0x1234);
    EXPECT_EQ(codecParams.framePairing, 1);
    EXPECT_EQ(codecParams.optionB, 0x5678);
    EXPECT_EQ(codecParams.optionD, 1000);
    EXPECT_EQ(testing_support::Default().settings.optionD, 1000);
    EXPECT_EQ(testing_support::Default().settings.framePairing, 1);
    EXPECT_EQ(SetEnc(8, 0, 0, 0, 0), 0);
    EXPECT_EQ(codecParams.optionD, 0);
    EXPECT_EQ(codecParams.framePairing, 0);
}

TEST_F(SettingsTest, SetEncExRatesLevelsAndTypes) {
    // frameRateMilli is the frame rate times 1000, truncated, plus 1, so 15.0 gives 15001. A
    // target is the kbit/s rate times 1000000 divided by that, rounded down: 64000000 / 15001 =
    // 4266. With three levels the first target agrees with the second rate, 64000000 / 10001 =
    // 6399, and the base rate is kept apart as firstLevelRate 32000.
    const struct {
        const char *name;
        int32_t levels;
        int16_t rates[3];
        float frameRate;
        int32_t type;
        int32_t frameRateMilli;
        int16_t levelCount;
        int32_t firstLevelRate;
        int32_t staticFrameMode;
        int32_t intraOnly;
        int32_t targets[3];
    } cases[] = {
        {"one level", 1, {64}, 15.0f, 0, 15001, 1, 0, 0, 0, {4266}},
        {"one level at 30 fps", 1, {128}, 30.0f, 0, 30001, 1, 0, 0, 0, {4266}},
        {"three levels", 3, {32, 64, 128}, 10.0f, 0, 10001, 3, 32000, 0, 0, {6399, 6399, 12798}},
        {"changed frames only", 2, {48, 96}, 15.0f, 2, 15001, 1, 0, 1, 0, {3199}},
        {"key frames only", 3, {64, 1, 1}, 15.0f, 1, 15001, 3, 0, 0, 64000, {4266}},
        {"29.97 fps", 1, {64}, 29.97f, 0, 29970, 1, 0, 0, 0, {2135}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        EXPECT_EQ(SetEncEx(c.levels, c.rates, 0, 0, 0, 0, 0, c.frameRate, c.type), 0);
        EXPECT_EQ(testing_support::Default().settings.frameRateMilli, c.frameRateMilli);
        EXPECT_EQ(testing_support::Default().settings.levelCount, c.levelCount);
        EXPECT_EQ(testing_support::Default().settings.firstLevelRate, c.firstLevelRate);
        EXPECT_EQ(testing_support::Default().settings.staticFrameMode, c.staticFrameMode);
        // For key frames only this holds the first rate in bits, 64 * 1000, and not a plain 1.
        EXPECT_EQ(testing_support::Default().settings.intraOnly, c.intraOnly);
        EXPECT_EQ(testing_support::Default().settings.constantBitrate, 1);
        for (int i = 0; i < c.levelCount; ++i) {
            EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[i], c.targets[i]) << i;
        }
        EXPECT_EQ(testing_support::Default().settings.requestedTargetBits, c.targets[0]);
    }
}

TEST_F(SettingsTest, SetEncExRefusalsAndWhatTheyLeave) {
    const int16_t rates[] = {64, 64};
    // Leaves a target of 5000, which the refusals below must not replace. constantBitrate is then
    // cleared by hand, so it shows when SetEncEx sets it again.
    ASSERT_EQ(SetEnc(-5000, 0, 0, 0, 0), 0);
    testing_support::Default().settings.constantBitrate = 0;

    EXPECT_EQ(SetEncEx(0, rates, 1, 9, 1, 9, 1, 12.0f, 0), -1);
    EXPECT_EQ(SetEncEx(13, rates, 1, 9, 1, 9, 1, 12.0f, 0), -1);
    EXPECT_EQ(testing_support::Default().settings.frameRateMilli, 12001);  // changed before the check
    EXPECT_EQ(testing_support::Default().settings.constantBitrate, 0);     // nothing else
    EXPECT_EQ(codecParams.optionA, 0);
    EXPECT_EQ(codecParams.optionEx, 0);

    // The level count is good here but type 3 is refused, and that is found later: the option
    // words, the level count and the bit-rate mode are already stored, while the targets stay as
    // they were.
    EXPECT_EQ(SetEncEx(2, rates, 1, 9, 0, 0, 0, 15.0f, 3), -1);
    EXPECT_EQ(testing_support::Default().settings.constantBitrate, 1);
    EXPECT_EQ(testing_support::Default().settings.levelCount, 2);
    EXPECT_EQ(codecParams.optionA, 9);
    EXPECT_EQ(codecParams.optionEx, 1);
    EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[0], 5000);  // the previous target
    EXPECT_EQ(testing_support::Default().settings.requestedTargetBits, 5000);
}

TEST_F(SettingsTest, OneLevelAlwaysSetsTheOptionFlag) {
    const int16_t rates[] = {64, 64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
    EXPECT_EQ(codecParams.optionD, 1000);
    ASSERT_EQ(SetEncEx(2, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
    EXPECT_EQ(codecParams.optionD, 0);
}

TEST_F(EncoderTest, SettingsDuringARunReachTheNextFrame) {
    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3, 0), buffer(QELENC_OUTPUT_BUFFER_BYTES, 0);
    ASSERT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEnc(12, 0, 0, 0, 0), 0);
    EXPECT_EQ(codecParams.quantiser, 12);
    ASSERT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 1), 0);
    // Call 1 is the second frame: the new quantiser travels with that frame's parameters, without
    // a restart.
    EXPECT_EQ(mock::CallAt(Mock(QELENC_CODEC_TMSL), 1).params.quantiser, 12);
    // optionEx reaches the module only when set during a run: every start
    // clears it.
    ASSERT_EQ(SetEncEx(1, rates, 1, 0, 0, 0, 0, 15.0f, 0), 0);
    EXPECT_EQ(codecParams.optionEx, 1);
    ASSERT_EQ(InitFrameEncoder(&input, &output), 0);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).initParams.optionEx, 0);
}

// Targets are formed in 64 bits: a rate past 2147 kbit/s no longer wraps to
// a negative or tiny target. A rate that the targets are formed from and
// that is negative, or whose target passes 2^31 - 1, is refused before any
// target is written; the option words, the level count and the rate
// control mode stored before that stay stored.
TEST_F(SettingsTest, SetEncExRatesCheckedInSixtyFourBits) {
    // At 0.001 fps frameRateMilli is 2, which puts the limit between 4294 and 4295 kbit/s:
    // 4294000000 / 2 = 2147000000 fits, while 4295000000 / 2 = 2147500000 is above 2147483647.
    // With three levels the base rate is checked as well, though the first target agrees with the
    // second rate.
    const struct {
        const char *name;
        int32_t levels;
        int16_t rates[3];
        float frameRate;
        int32_t type;
        int16_t result;
        int32_t targets[3];  // 2148000000 / 1001 and so on, by hand
    } cases[] = {
        {"2148 kbit/s at 1 fps", 1, {2148}, 1.0f, 0, 0, {2145854}},
        {"32767 kbit/s at 15 fps", 1, {32767}, 15.0f, 0, 0, {2184321}},
        {"just below 2^31 bits", 1, {4294}, 0.001f, 0, 0, {2147000000}},
        {"levels past 2147 kbit/s", 3, {3000, 3000, 6000}, 15.0f, 0, 0, {199986, 199986, 399973}},
        {"target past 2^31 - 1", 1, {4295}, 0.001f, 0, -1, {5000}},
        {"negative rate", 1, {-64}, 15.0f, 0, -1, {5000}},
        {"negative key-frame-only rate", 1, {-64}, 15.0f, 1, -1, {5000}},
        {"negative changed-frames-only rate", 2, {-48, 96}, 15.0f, 2, -1, {5000}},
        {"negative top level", 3, {32, 64, -1}, 15.0f, 0, -1, {5000, 0, 0}},
        {"negative base rate", 3, {-32, 64, 128}, 15.0f, 0, -1, {5000, 0, 0}},
        {"base rate past 2^31 - 1 bits", 3, {4295, 1, 1}, 0.001f, 0, -1, {5000, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        // Stores 5000 as the first target; a refused case must still show it, with the levels
        // after it at 0 from the reset.
        ASSERT_EQ(SetEnc(-5000, 0, 0, 0, 0), 0);
        EXPECT_EQ(SetEncEx(c.levels, c.rates, 1, 9, 0, 0, 0, c.frameRate, c.type), c.result);
        const qelenc::state::Settings &settings = testing_support::Default().settings;
        EXPECT_EQ(settings.constantBitrate, 1);
        EXPECT_EQ(codecParams.optionA, 9);
        EXPECT_EQ(codecParams.optionEx, 1);
        EXPECT_EQ(settings.staticFrameMode, c.type == 2 && c.result == 0 ? 1 : 0);
        for (int i = 0; i < c.levels; ++i) {
            EXPECT_EQ(settings.configuredTargetBits[i], c.targets[i]) << i;
        }
        EXPECT_EQ(settings.requestedTargetBits, c.targets[0]);
    }
}

// A frame rate whose frameRateMilli (frameRate * 1000 truncated, plus 1) is
// not a positive 32-bit number is refused before anything changes.
TEST_F(SettingsTest, SetEncExFrameRateOutsideItsRangeChangesNothing) {
    // 2147483.5 gives 2147483500 + 1, which still fits, and the next float, 2147483.75, goes past
    // 2147483647. 0.0001 truncates to 0 and gives 1, whereas -0.001 gives -1 + 1 = 0. Plain 0 and
    // -0 would also give 1 but are refused, so the rate itself must be above zero.
    const struct {
        const char *name;
        float frameRate;
        int16_t result;
        int32_t frameRateMilli;
        int32_t target;  // 64000000 / frameRateMilli; 4266 the last call's
    } cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), -1, 15001, 4266},
        {"+infinity", std::numeric_limits<float>::infinity(), -1, 15001, 4266},
        {"-infinity", -std::numeric_limits<float>::infinity(), -1, 15001, 4266},
        {"0", 0.0f, -1, 15001, 4266},
        {"-0", -0.0f, -1, 15001, 4266},
        {"-0.001", -0.001f, -1, 15001, 4266},
        {"-15", -15.0f, -1, 15001, 4266},
        {"2147483.75", 2147483.75f, -1, 15001, 4266},
        {"3e9", 3e9f, -1, 15001, 4266},
        {"2147483.5", 2147483.5f, 0, 2147483501, 0},
        {"0.0001", 0.0001f, 0, 1, 64000000},
    };
    const int16_t rates[] = {64};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
        // Goes back to quantiser mode with optionA 3 and leaves the 4266 target in place, so a
        // refused call that wrote the mode, an option or the target would show.
        ASSERT_EQ(SetEnc(8, 3, 0, 0, 0), 0);
        EXPECT_EQ(SetEncEx(1, rates, 1, 9, 1, 9, 1, c.frameRate, 0), c.result);
        const qelenc::state::Settings &settings = testing_support::Default().settings;
        EXPECT_EQ(settings.frameRateMilli, c.frameRateMilli);
        EXPECT_EQ(settings.configuredTargetBits[0], c.target);
        if (c.result != 0) {
            EXPECT_EQ(settings.constantBitrate, 0);
            EXPECT_EQ(settings.quantiser, 8);
            EXPECT_EQ(codecParams.optionA, 3);
            EXPECT_EQ(codecParams.optionEx, 0);
            EXPECT_EQ(settings.framePairing, 0);
        }
    }
}

} // namespace
