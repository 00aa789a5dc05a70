// Const bitrate runs through the mock module, frame by frame. Every expected
// header, size and counter below was worked out by hand from the rules; the
// comments give the reasoning where it is not plain.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "mock_hooks.h"
#include "ratecontrol/rate_control.h"
#include "unit_fixture.h"

namespace {

CodecParams &codecParams = testing_support::Default().codecParams;
using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;

class RateControlRun : public EncoderTest {
protected:
    void Geometry(int width, int height, uint32_t codec) {
        input = InputHeader(width, height, 24, BI_RGB);
        outputHeader = OutputHeader(codec);
        source.assign(static_cast<size_t>(width) * height * 3, 0x40);
        this->codec = codec;
    }
    void Hook(mock::FrameHook hook, void *context) {
        Mock(codec).frameHook = hook;
        Mock(codec).hookContext = context;
    }
    int16_t Encode(int32_t step) {
        output[0] = '#';
        return EncFrame(&input, &outputHeader, source.data(), output.data(), step);
    }
    const mock::FrameCall &Call(int i) { return mock::CallAt(Mock(codec), i); }
    int Calls() { return Mock(codec).frameCalls; }
    ::testing::AssertionResult Header(int call, std::vector<int> bytes) {
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (Call(call).header[k] != bytes[k]) {
                return ::testing::AssertionFailure()
                       << "call " << call << " header byte " << k << " is " << int(Call(call).header[k])
                       << ", expected " << bytes[k];
            }
        }
        return ::testing::AssertionSuccess();
    }

    uint32_t codec = QELENC_CODEC_TMSL;
    BITMAPINFOHEADER input{};
    BITMAPINFOHEADER outputHeader{};
    std::vector<uint8_t> source;
    std::vector<uint8_t> output = std::vector<uint8_t>(70000, 0);
};

// Two ordinary levels (no base rate), 4000 bits each, at 176 x 144: F = 4,
// every quantiser starts at 6, every history ring at 6 (sum 120).
TEST_F(RateControlRun, TwoOrdinaryLevelsWithSkipsAndStepsBothWays) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {0, 60};
    ASSERT_EQ(SetEncEx(2, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
    ASSERT_EQ(testing_support::Default().settings.firstLevelRate, 0);
    testing_support::Default().settings.configuredTargetBits[0] = testing_support::Default().settings.configuredTargetBits[1] = 4000;
    testing_support::Default().settings.requestedTargetBits = 4000;
    testing_support::LevelTableScript script{{{1000, 250}, {999, 600}, {700, 500}, {400, 500}, {500, 500}}};
    Hook(testing_support::LevelTableHook, &script);

    const struct {
        int32_t step;
        std::vector<int> header;
        int16_t status;
        uint32_t size;
    } frames[] = {
        // First frame: both levels at 6, a key frame. Level 0 takes 8000 bits
        // (excess 4000), level 1 2000 (excess -2000).
        {0, {130, 6, 6}, QELENC_KEY_FRAME, 1 + 1002 + 252},
        // Level 0 over (E 4000, X 4000 >= 1): up to 7; one whole target in
        // its excess: skipped once, next target 6000, excess 2032. Level 1
        // under (X -2000 <= -1): down to 5.
        {1, {130, 30, 5}, 0, 1 + 2 + 602},
        // Level 0 ends its skip at 7; level 1 takes 4000 bits, excess -1200.
        {1, {130, 7, 5}, 0, 1 + 702 + 502},
        // Level 0: E -400 but X 1632: stays. Level 1: E 0: stays.
        {1, {130, 7, 5}, 0, 1 + 402 + 502},
        // A host key frame codes both levels at their nominal targets.
        {0, {130, 7, 5}, QELENC_KEY_FRAME, 1 + 502 + 502},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Encode(frames[i].step), frames[i].status);
        EXPECT_EQ(outputHeader.biSizeImage, frames[i].size);
        EXPECT_TRUE(Header(i, frames[i].header));
    }
    EXPECT_EQ(Calls(), 5);
    const auto &rc = testing_support::Default().rateControl;
    EXPECT_EQ(rc.levelSkipCount[0], 1);
    EXPECT_EQ(rc.levelSkipCount[1], 0);
    EXPECT_EQ(rc.levelQuantSum[0], 6 + 7 + 7 + 7);
    EXPECT_EQ(rc.levelQuantSum[1], 6 + 5 + 5 + 5 + 5);
    EXPECT_EQ(rc.levelExcessBits[0], 832);
    EXPECT_EQ(rc.levelExcessBits[1], -1200);
    EXPECT_EQ(rc.levelTotalBits[0], 8000 + 5600 + 3200 + 4000);
    EXPECT_EQ(rc.levelTotalBits[1], 2000 + 4800 + 4000 + 4000 + 4000);
    EXPECT_EQ(rc.keyFrameCount, 2);
    EXPECT_EQ(rc.levelRecentQuantSum[0], 120 + 1 + 1 + 1);  // three 7s over 6s
    EXPECT_EQ(rc.levelRecentQuantSum[1], 120 - 4);          // four 5s over 6s
}

TEST_F(RateControlRun, SettingsChangeReloadsTheTargetsAndCancelsSkips) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {0, 60};
    ASSERT_EQ(SetEncEx(2, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
    testing_support::Default().settings.configuredTargetBits[0] = testing_support::Default().settings.configuredTargetBits[1] = 4000;
    testing_support::Default().settings.requestedTargetBits = 4000;
    testing_support::LevelTableScript script{{{1000, 250}, {999, 600}, {700, 500}}};
    Hook(testing_support::LevelTableHook, &script);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(1), 0);
    ASSERT_EQ(testing_support::Default().rateControl.levelSkipLeft[0], 1);  // level 0 still owes a skip

    const int16_t faster[] = {0, 90};
    ASSERT_EQ(SetEncEx(2, faster, 0, 0, 0, 0, 0, 15.0f, 0), 0);  // 90 kbit/s: 5999 bits
    ASSERT_EQ(Encode(1), 0);
    // No quantiser step, no skip: both levels coded at 7 and 5.
    EXPECT_TRUE(Header(2, {130, 7, 5}));
    EXPECT_EQ(testing_support::Default().rateControl.levelTargetBits[0], 5999);
    EXPECT_EQ(testing_support::Default().rateControl.levelTargetBits[1], 5999);
    EXPECT_EQ(testing_support::Default().rateControl.levelCurrentTargetBits[0], 5999);
}

// Rates changed during a base-rate run (15 frames per second, frameRateMilli
// 15001: 96 kbit/s is 6399 bits, 16 is 1066): each change
// reaches its level at the next frame, and the frame after it steps the
// quantisers again: level 1, under its target, moves from 6 to 5, then to 4.
TEST_F(RateControlRun, BaseRateRunTakesEveryLevelsNewRateAtTheNextFrame) {
    struct Case {
        const char *name;
        std::vector<int16_t> after;
        int level;
        int32_t targetBits;      // levelTargetBits of `level` after the reload
        int32_t baseFrameBits;   // level 0's own bits per frame after it
    } cases[] = {
        {"the last level alone", {64, 32, 96}, 2, 6399, 4266},
        {"the first adjusted level", {64, 96, 48}, 1, 6399, 4266},
        {"the base rate", {16, 32, 48}, 0, 2133, 1066},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Geometry(176, 144, QELENC_CODEC_TMSL);
        const int16_t before[] = {64, 32, 48};
        ASSERT_EQ(SetEncEx(3, before, 0, 0, 0, 0, 0, 15.0f, 0), 0);
        testing_support::LevelTableScript script{{{600, 250, 250}, {600, 250, 250}}};
        Hook(testing_support::LevelTableHook, &script);
        ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
        ASSERT_EQ(Encode(1), 0);
        const int firstCall = Calls();
        EXPECT_TRUE(Header(firstCall - 1, {3, 30, 5, 5}));

        ASSERT_EQ(SetEncEx(3, c.after.data(), 0, 0, 0, 0, 0, 15.0f, 0), 0);
        ASSERT_EQ(Encode(1), 0);  // reloads: no quantiser step
        EXPECT_TRUE(Header(firstCall, {3, 30, 5, 5}));
        const auto &rc = testing_support::Default().rateControl;
        EXPECT_EQ(rc.levelTargetBits[c.level], c.targetBits);
        EXPECT_EQ(rc.levelCurrentTargetBits[0], c.baseFrameBits);
        ASSERT_EQ(Encode(1), 0);  // steps again
        EXPECT_TRUE(Header(firstCall + 1, {3, 30, 4, 4}));
        ASSERT_EQ(CloseEncoder(), 0);
    }
}

// Level 0 at its own 64 kbit/s (4266 bits per frame at quantiser 4), level 1
// at 32 kbit/s (2133 bits); 15 frames per second: at least 7 skips.
TEST_F(RateControlRun, BaseRateLayoutSkipsSevenFramesAfterEachCodedOne) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {64, 32};
    ASSERT_EQ(SetEncEx(2, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
    testing_support::LevelTableScript script{{{600, 250}, {600, 260}}};
    Hook(testing_support::LevelTableHook, &script);

    // Frame 0: marker 2 (bit 7 clear), level 0 at 4, level 1 at 6.
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_TRUE(Header(0, {2, 4, 6}));
    EXPECT_EQ(outputHeader.biSizeImage, 1u + 602 + 252);
    // Frames 1 to 7: level 0 skipped; level 1 under target steps 6, 5, 4.
    for (int i = 1; i <= 7; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Encode(1), 0);
        EXPECT_TRUE(Header(i, {2, 30, i == 1 ? 5 : 4}));
        EXPECT_EQ(outputHeader.biSizeImage, 1u + 2 + 262);
    }
    // Frame 8 codes level 0 again.
    ASSERT_EQ(Encode(1), 0);
    EXPECT_TRUE(Header(8, {2, 4, 4}));
    EXPECT_EQ(outputHeader.biSizeImage, 1u + 602 + 262);
    const auto &rc = testing_support::Default().rateControl;
    EXPECT_EQ(rc.levelSkipCount[0], 7);
    EXPECT_EQ(rc.levelSkipCount[1], 0);
    // 534 over after frame 0; a count of 1 raised to 7 skips credits
    // (32 - 4266) * 7; frame 8 is 534 over again.
    EXPECT_EQ(rc.levelExcessBits[0], 534 - 29638 + 534);
    EXPECT_EQ(rc.levelTotalBits[0], 4800 + 4800);
    EXPECT_EQ(rc.levelQuantSum[0], 8);
    ASSERT_EQ(Encode(1), 0);
    EXPECT_TRUE(Header(9, {2, 30, 4}));
}

// 64 kbit/s at 15 frames per second, key frames only, 352 x 288 (F = 6):
// the first frame searches from 4 for a frame below 20000 bytes.
TEST_F(RateControlRun, KeyFrameOnlySearchesTheFirstFrameThenSkips) {
    Geometry(352, 288, QELENC_CODEC_TMSL);
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 1), 0);
    testing_support::QuantiserScript script;
    script.numerator = 100000;  // 25000 bytes at 4, 20000 at 5, 16666 at 6
    Hook(testing_support::QuantiserHook, &script);

    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    ASSERT_EQ(Calls(), 4);
    EXPECT_TRUE(Header(0, {129, 4}));
    EXPECT_TRUE(Header(1, {129, 5}));
    EXPECT_TRUE(Header(2, {129, 6}));
    EXPECT_TRUE(Header(3, {129, 6}));  // once more at the quantiser found
    EXPECT_EQ(Call(3).stepArgument, 0);
    EXPECT_EQ(outputHeader.biSizeImage, 16666u);
    EXPECT_EQ(testing_support::Default().rateControl.levelQuantiser[0], 6);
    // 133328 bits against 4266: excess 129062, 30 whole targets in it, so
    // the next 30 frames are skipped and the 31st is coded at F.
    for (int i = 1; i <= 30; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Encode(1), 0);
        EXPECT_TRUE(Header(3 + i, {129, 30}));
        EXPECT_EQ(outputHeader.biSizeImage, 0u);
    }
    ASSERT_EQ(Encode(1), QELENC_KEY_FRAME);
    ASSERT_EQ(Calls(), 35);
    EXPECT_TRUE(Header(34, {129, 6}));
    EXPECT_EQ(Call(34).stepArgument, 0);  // a key frame: the step becomes 0
    EXPECT_EQ(testing_support::Default().rateControl.levelSkipCount[0], 30);
    EXPECT_EQ(testing_support::Default().rateControl.keyFrameCount, 2);
}

// Changed frames only, 64 kbit/s (4266 bits) at 176 x 144: the module's
// frame is 9600 / q bytes.
TEST_F(RateControlRun, ChangedFramesOnlyCodesChangedFramesAtTheFinestFittingQuantiser) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 2), 0);
    testing_support::QuantiserScript script;
    script.numerator = 9600;
    Hook(testing_support::QuantiserHook, &script);

    // Frame 0 at 6: 1600 bytes, 12800 bits, excess 8534.
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_TRUE(Header(0, {129, 6}));
    // Unchanged: skipped, the excess lowered by the target (4268).
    ASSERT_EQ(Encode(1), 0);
    EXPECT_TRUE(Header(1, {129, 30}));
    EXPECT_EQ(outputHeader.biSizeImage, 0u);
    // Changed by 9 in one byte: still unchanged (excess 2).
    source[100] += 9;
    ASSERT_EQ(Encode(1), 0);
    EXPECT_TRUE(Header(2, {129, 30}));
    // Changed by 10 against the kept frame: a key frame. The search needs
    // 8 S + 2 < 3 + 4266: at 17, 564 bytes do not fit; at 18, 533 do.
    source[100] += 1;
    ASSERT_EQ(Encode(1), QELENC_KEY_FRAME);
    ASSERT_EQ(Calls(), 3 + 15);
    for (int q = 4; q <= 18; ++q) {
        EXPECT_TRUE(Header(3 + q - 4, {129, q}));
    }
    EXPECT_EQ(outputHeader.biSizeImage, 533u);
    EXPECT_EQ(testing_support::Default().rateControl.levelQuantiser[0], 18);
    // A host key frame searches again: 8 S + 0 < 4 + 4266 first fits at 18.
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    ASSERT_EQ(Calls(), 18 + 15);
    EXPECT_TRUE(Header(32, {129, 18}));
    EXPECT_EQ(testing_support::Default().rateControl.levelSkipCount[0], 2);
    EXPECT_EQ(testing_support::Default().rateControl.keyFrameCount, 3);
    EXPECT_EQ(testing_support::Default().rateControl.levelQuantSum[0], 6 + 18 + 18);
}

TEST_F(RateControlRun, ChangedFrameThatNeverFitsIsCodedAtTwenty) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 2), 0);
    testing_support::QuantiserScript script;
    script.numerator = 60000;  // 10000 bytes at 6: far over every budget
    Hook(testing_support::QuantiserHook, &script);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    ASSERT_EQ(Calls(), 1 + 17);  // quantisers 4 to 20
    EXPECT_TRUE(Header(17, {129, 20}));
    EXPECT_EQ(outputHeader.biSizeImage, 3000u);
    EXPECT_EQ(testing_support::Default().rateControl.levelQuantiser[0], 20);
}

// Under H.263 the host's target of 6000 bits is held: frames of 8000 / q
// bytes come in under it at 16, so the quantiser steps down by one a frame
// while the excess stays below -frameCount, and stops at 10, the first
// quantiser whose frame (800 bytes, 6400 bits) is over the target again.
// Excess after frames 0..6: -2000, -3736, -5168, -6248, -6920, -7104, -6704.
TEST_F(RateControlRun, H263HoldsTheHostsTarget) {
    Geometry(176, 144, QELENC_CODEC_H263);
    ASSERT_EQ(SetEnc(-6000, 0, 0, 0, 0), 0);
    testing_support::QuantiserScript script;
    script.numerator = 8000;
    script.fromParams = true;
    Hook(testing_support::QuantiserHook, &script);
    const int quantisers[] = {16, 15, 14, 13, 12, 11, 10, 10, 10};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Encode(i == 0 ? 0 : 1), i == 0 ? QELENC_KEY_FRAME : 0);
        EXPECT_TRUE(Header(i, {0, quantisers[i]}));
        EXPECT_EQ(Call(i).params.quantiser, quantisers[i]);
        EXPECT_EQ(outputHeader.biSizeImage, 8000u / quantisers[i]);
    }
    EXPECT_EQ(testing_support::Default().rateControl.levelTargetBits[0], 6000);
    EXPECT_EQ(testing_support::Default().rateControl.levelExcessBits[0], -6704 + 2 * 400);
}

// With a target of 1 bit every frame is over: the quantiser climbs by one
// per frame, to 28 for delta frames; a key frame stays within 6..20.
TEST_F(RateControlRun, H263QuantiserRanges) {
    Geometry(176, 144, QELENC_CODEC_H263);
    ASSERT_EQ(SetEnc(-1, 0, 0, 0, 0), 0);
    testing_support::QuantiserScript script;
    script.numerator = 8000;
    script.fromParams = true;
    Hook(testing_support::QuantiserHook, &script);
    for (int i = 0; i <= 13; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(Encode(i == 0 ? 0 : 1), 0);
        EXPECT_EQ(Call(i).params.quantiser, i + 16 > 28 ? 28 : i + 16);
    }
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(Call(14).params.quantiser, 20);
    EXPECT_TRUE(Header(14, {0, 20}));
    ASSERT_EQ(Encode(1), 0);
    EXPECT_EQ(Call(15).params.quantiser, 21);
}

// Target 6000 bits. Frame 0 at 16 (500 bytes, excess -2000); frame 1 at 15
// fails, and its key-frame retry at 15 fits. Frame 2 at 14 fails twice, then
// the key-frame passes go coarser: 15 fails, 16 fits and stays the level's
// quantiser. Frame 3 steps down to 15 and fails at every quantiser up to 31:
// the frame fails and the run ends.
TEST_F(RateControlRun, H263FailureIsRetriedAsAKeyFrameThenCoarserUpTo31) {
    Geometry(176, 144, QELENC_CODEC_H263);
    ASSERT_EQ(SetEnc(-6000, 0, 0, 0, 0), 0);
    mock::MockState &m = Mock(codec);
    const uint16_t results[] = {500, 0xFFFF, 300, 0xFFFF, 0xFFFF, 0xFFFF, 200};
    m.scriptLength = 7;
    std::memcpy(m.script, results, sizeof results);
    m.defaultResult = 0xFFFF;

    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(Encode(1), QELENC_KEY_FRAME);
    EXPECT_EQ(outputHeader.biSizeImage, 300u);
    EXPECT_EQ(Call(1).params.quantiser, 15);
    EXPECT_EQ(Call(1).stepArgument, 1);
    EXPECT_EQ(Call(2).params.quantiser, 15);
    EXPECT_EQ(Call(2).stepArgument, 0);
    EXPECT_EQ(Call(2).header[0], 0);

    EXPECT_EQ(Encode(1), QELENC_KEY_FRAME);
    EXPECT_EQ(outputHeader.biSizeImage, 200u);
    const int frame2[] = {14, 14, 15, 16};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Call(3 + k).params.quantiser, frame2[k]) << k;
        EXPECT_EQ(Call(3 + k).stepArgument, k == 0 ? 1 : 0) << k;
        EXPECT_EQ(Call(3 + k).header[0], 0) << k;
    }
    EXPECT_EQ(testing_support::Default().rateControl.levelQuantiser[0], 16);
    EXPECT_EQ(testing_support::Default().rateControl.keyFrameCount, 3);

    EXPECT_EQ(Encode(1), QELENC_ERR_ENCODE);
    ASSERT_EQ(Calls(), 7 + 2 + 16);  // 15 twice, then 16 to 31
    EXPECT_EQ(Call(7).params.quantiser, 15);
    EXPECT_EQ(Call(8).params.quantiser, 15);
    EXPECT_EQ(Call(24).params.quantiser, 31);
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
    EXPECT_EQ(m.finishCalls, 1);
}

// 15 kbit/s (999 bits) against frames of 24000 / q bytes: the quantiser
// climbs from 6 by one per frame and reaches 18 at frame 12.
class FailureRetry : public RateControlRun {
protected:
    void SetUp() override {
        RateControlRun::SetUp();
        Geometry(176, 144, QELENC_CODEC_TMSL);
        const int16_t rates[] = {15};
        ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
        script.numerator = 24000;
        Hook(testing_support::QuantiserHook, &script);
    }
    void EncodeTwelveFrames() {
        for (int i = 0; i < 12; ++i) {
            ASSERT_GE(Encode(i == 0 ? 0 : 1), 0);
            ASSERT_TRUE(Header(i, {129, 6 + i}));
        }
    }
    testing_support::QuantiserScript script;
};

TEST_F(FailureRetry, RetriesAtEighteenEighteenNineteenTwentyThenFails) {
    script.failFrom = 12;
    EncodeTwelveFrames();
    EXPECT_EQ(Encode(1), QELENC_ERR_ENCODE);
    ASSERT_EQ(Calls(), 12 + 5);
    const int quantisers[] = {18, 18, 18, 19, 20};
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(Header(12 + k, {129, quantisers[k]}));
        EXPECT_EQ(Call(12 + k).stepArgument, k == 0 ? 1 : 0);
    }
    EXPECT_EQ(Mock(codec).finishCalls, 1);
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
}

TEST_F(FailureRetry, SuccessfulRetryIsAKeyFrame) {
    script.failFrom = 12;
    script.failUntil = 14;
    EncodeTwelveFrames();
    EXPECT_EQ(Encode(1), QELENC_KEY_FRAME);
    EXPECT_EQ(Calls(), 12 + 3);
    EXPECT_EQ(outputHeader.biSizeImage, 24000u / 18);
    EXPECT_EQ(testing_support::Default().rateControl.keyFrameCount, 2);
}

// Hostile module answers: none may hang, fault or read outside the returned
// bytes (the sanitizer build watches the last).
TEST_F(RateControlRun, HostileLevelTablesAreBookedSafely) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {0, 60};
    ASSERT_EQ(SetEncEx(2, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
    // 13 levels, read as 12: the run goes on with 12 levels.
    testing_support::LevelTableScript script{{std::vector<int>(13, 10)}};
    Hook(testing_support::LevelTableHook, &script);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(testing_support::Default().settings.levelCount, 12);
    ASSERT_GE(Encode(1), 0);
    EXPECT_EQ(Call(1).header[0], 140);

    // A table whose length runs past the returned bytes counts whole.
    struct Liar {
        static uint16_t Hook(CodecParams *, uint8_t *out, int32_t, void *) {
            out[0] = 4;
            out[1] = 0xE8;  // 1000 bytes claimed
            out[2] = 0x03;
            return 10;
        }
    };
    Hook(Liar::Hook, nullptr);
    ASSERT_GE(Encode(1), 0);
    EXPECT_EQ(testing_support::Default().settings.levelCount, 12);
    EXPECT_EQ(outputHeader.biSizeImage, 10u);

    // Nothing returned, frame after frame.
    Mock(codec).frameHook = nullptr;
    Mock(codec).defaultResult = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_GE(Encode(1), 0);
    }
}

TEST_F(RateControlRun, ZeroTargetInKeyFrameOnlyRunDoesNotHang) {
    Geometry(176, 144, QELENC_CODEC_TMSL);
    const int16_t rates[] = {1};
    // 1 kbit/s at 2000 frames per second: 0 bits per frame.
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 2000.0f, 1), 0);
    ASSERT_EQ(testing_support::Default().settings.configuredTargetBits[0], 0);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(1), 0);
    EXPECT_EQ(testing_support::Default().rateControl.levelSkipLeft[0], 32767);
    EXPECT_TRUE(Header(2, {129, 30}));  // frame 0 took a search pass and the final one
}

} // namespace
