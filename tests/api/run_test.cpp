// Starting, restarting and ending runs; status codes; the parameter block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "unit_fixture.h"

namespace {

// The tests drive InitFrameEncoder, EncFrame and CloseEncoder through whole runs and compare the
// statuses, the mock's call counts and the default context's state. A run begins with
// InitFrameEncoder or the first EncFrame, goes on while the source geometry and format stay the
// same, and ends with CloseEncoder or a restart. codecParams refers to the default context's own
// block, so it shows what the library wrote last. All tests but the last share the buffers and the
// output header of RunTest between their calls.
CodecParams &codecParams = testing_support::Default().codecParams;
using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;
using testing_support::ProcessStateTest;

constexpr size_t kLargestSource = 352 * 288 * 3;

class RunTest : public EncoderTest {
protected:
    // Passes the fixture's outputHeader, which keeps its values from call to call, so a test that
    // wants another codec replaces it first. The first output byte is set anew and does not carry
    // over from the previous frame.
    int16_t Encode(const BITMAPINFOHEADER &input, int32_t step, uint8_t marker = 0) {
        output[0] = marker;
        return EncFrame(&input, &outputHeader, source.data(), output.data(), step);
    }

    // Sized for the largest frame, 352 * 288 * 3 = 304128 bytes, so a test can change the header's
    // size or format and still pass enough bytes.
    std::vector<uint8_t> source = std::vector<uint8_t>(kLargestSource, 0x40);
    std::vector<uint8_t> output = std::vector<uint8_t>(70000, 0);
    BITMAPINFOHEADER outputHeader = OutputHeader(QELENC_CODEC_TMSL);
};

TEST_F(RunTest, FirstEncFrameStartsTheRunAndCodesAKeyFrame) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    EXPECT_EQ(Encode(input, 7), QELENC_KEY_FRAME);
    const mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    EXPECT_EQ(m.initCalls, 1);
    ASSERT_EQ(m.frameCalls, 1);
    // A key frame goes to the module with step 0 even though the caller passed 7.
    EXPECT_EQ(mock::CallAt(m, 0).stepArgument, 0);
    EXPECT_EQ(outputHeader.biSizeImage, 100u);
    EXPECT_EQ(outputHeader.biWidth, 176);
    // The next frame keeps its step and is a delta frame.
    EXPECT_EQ(Encode(input, 7), 0);
    EXPECT_EQ(mock::CallAt(m, 1).stepArgument, 7);
    EXPECT_EQ(m.initCalls, 1);
}

TEST_F(RunTest, RestartsOnlyForANewGeometryOrFormat) {
    struct Change {
        const char *name;
        void (*apply)(BITMAPINFOHEADER &);
        bool restarts;
    };
    const Change changes[] = {
        {"width", [](BITMAPINFOHEADER &h) { h.biWidth = 352; }, true},
        {"height", [](BITMAPINFOHEADER &h) { h.biHeight = 288; }, true},
        {"bit count", [](BITMAPINFOHEADER &h) { h.biBitCount = 16; }, true},
        {"compression", [](BITMAPINFOHEADER &h) { h.biCompression = QELENC_SOURCE_QCIY; }, true},
        {"biSizeImage", [](BITMAPINFOHEADER &h) { h.biSizeImage = 5; }, false},
        {"biXPelsPerMeter", [](BITMAPINFOHEADER &h) { h.biXPelsPerMeter = 9; }, false},
        {"biYPelsPerMeter", [](BITMAPINFOHEADER &h) { h.biYPelsPerMeter = 9; }, false},
        {"biClrUsed", [](BITMAPINFOHEADER &h) { h.biClrUsed = 9; }, false},
    };
    const mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // Ends the run left open by the previous case before the counts are taken, so that its
        // finish is not charged to this case.
        CloseEncoder();
        const int initsBefore = m.initCalls;
        const int finishesBefore = m.finishCalls;
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        ASSERT_EQ(Encode(input, 1), QELENC_KEY_FRAME);
        ASSERT_EQ(Encode(input, 1), 0);
        c.apply(input);
        EXPECT_EQ(Encode(input, 1), c.restarts ? QELENC_KEY_FRAME : 0);
        // The first frame accounts for one ENC_Init. A change that restarts adds another and one
        // finish, so "width" gives 2 and 1 while "biSizeImage" gives 1 and 0.
        EXPECT_EQ(m.initCalls - initsBefore, c.restarts ? 2 : 1);
        EXPECT_EQ(m.finishCalls - finishesBefore, c.restarts ? 1 : 0);
    }
}

TEST_F(RunTest, InitFrameEncoderAlwaysEndsTheRunningRun) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), 0);
    ASSERT_EQ(Encode(input, 1), QELENC_KEY_FRAME);
    // The headers are the same as before, so it is the call itself and not a change of format that
    // ends the run.
    ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), 0);
    const mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    EXPECT_EQ(m.initCalls, 2);
    EXPECT_EQ(m.finishCalls, 1);
    // The new run's first frame is a key frame again.
    EXPECT_EQ(Encode(input, 1), QELENC_KEY_FRAME);
}

TEST_F(RunTest, SizeFaultsLeaveNoRunAndTheOutputHeaderUntouched) {
    // Status -1 stands for a side that is not a positive multiple of 16, and -4 for a good
    // multiple above 352 or 288. The multiple is checked first: 360 is above 352 but is 22 * 16 +
    // 8, so it gives -1. The limit holds per side and not by area: 384x96 has 36864 pixels against
    // 101376 for 352x288 and still gives -4.
    const struct {
        int32_t width, height;
        int16_t status;
    } cases[] = {
        {360, 288, -1}, {170, 144, -1}, {176, 150, -1}, {0, 144, -1},   {176, 0, -1},
        {176, -144, -1}, {-176, 144, -1}, {368, 288, -4}, {352, 304, -4}, {384, 96, -4},
        // Sizes whose low 16 bits alone would pass as 176 x 144 or 352 x 288.
        {65536 + 176, 144, -4}, {176, 65536 + 144, -4}, {-65536 + 176, 144, -1}, {352, -65536 + 288, -1},
    };
    const mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        BITMAPINFOHEADER input = InputHeader(c.width, c.height, 24, BI_RGB);
        BITMAPINFOHEADER untouched = OutputHeader(QELENC_CODEC_TMSL);
        outputHeader = untouched;
        EXPECT_EQ(InitFrameEncoder(&input, &outputHeader), c.status);
        EXPECT_EQ(std::memcmp(&outputHeader, &untouched, sizeof untouched), 0);
        EXPECT_EQ(Encode(input, 0), c.status);
        // A second try must fail alike: the refused header must not be taken for the format of a
        // running run.
        EXPECT_EQ(Encode(input, 0), c.status);
        EXPECT_EQ(testing_support::Default().run.initialised, 0);
    }
    EXPECT_EQ(m.initCalls, 0);
    EXPECT_EQ(m.frameCalls, 0);
}

TEST_F(RunTest, UnknownOutputCodeLoadsNothingAndSaysNothing) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    outputHeader = OutputHeader(QELENC_FOURCC('X', 'V', 'I', 'D'));
#if !defined(_WIN32)
    testing::internal::CaptureStderr();
#endif
    // A module that fails to load also gives -1 but prints a line for each try; an unknown code
    // stays silent.
    EXPECT_EQ(InitFrameEncoder(&input, &outputHeader), -1);
    EXPECT_EQ(Encode(input, 0), -1);
#if !defined(_WIN32)
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
#endif
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).initCalls + Mock(QELENC_CODEC_H263).initCalls, 0);
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
}

TEST_F(RunTest, ModuleChosenByTheOutputCode) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    outputHeader = OutputHeader(QELENC_CODEC_H263);
    ASSERT_EQ(Encode(input, 0), QELENC_KEY_FRAME);
    EXPECT_EQ(Mock(QELENC_CODEC_H263).frameCalls, 1);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).initCalls, 0);
    EXPECT_TRUE(qelenc::state::H263Rates(testing_support::Default().run));
    // A new output code alone does not restart the run ...
    outputHeader = OutputHeader(QELENC_CODEC_TMSL);
    // EncFrame decides on a restart by the source header and not by the output code, so this frame
    // still goes to the H.263 module.
    ASSERT_EQ(Encode(input, 1), 0);
    EXPECT_EQ(Mock(QELENC_CODEC_H263).frameCalls, 2);
    // ... InitFrameEncoder does.
    ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), 0);
    ASSERT_EQ(Encode(input, 1), QELENC_KEY_FRAME);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).frameCalls, 1);
    EXPECT_FALSE(qelenc::state::H263Rates(testing_support::Default().run));
}

TEST_F(RunTest, NegativeEncInitIsPassedOnAndTheRunStillStarts) {
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    // Unlike a refused size, a negative ENC_Init result leaves the run initialised. The status
    // goes back to the caller and no frame is coded in that call.
    m.initResult = -7;
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    EXPECT_EQ(Encode(input, 0), -7);
    EXPECT_EQ(m.frameCalls, 0);
    EXPECT_EQ(testing_support::Default().run.initialised, 1);
    // The next frame of the same format encodes into that run.
    EXPECT_EQ(Encode(input, 3), QELENC_KEY_FRAME);
    // Still one ENC_Init, so the second frame did not start the run again; it is a key frame
    // because it is the first one coded.
    EXPECT_EQ(m.initCalls, 1);
    EXPECT_EQ(m.frameCalls, 1);

    EXPECT_EQ(InitFrameEncoder(&input, &outputHeader), -7);
    EXPECT_EQ(m.initCalls, 2);
    EXPECT_EQ(testing_support::Default().run.initialised, 1);
}

TEST_F(RunTest, ParameterBlockAtTheStartAndEndOfARun) {
    // sizeClass is 2, 1 and 0 for 352x288, 176x144 and 128x96, and 3 for the other sizes here.
    // 240x176 sets largeFrame while 240x160 and 224x176 do not, so neither a width of 240 nor a
    // height of 176 is enough alone.
    const struct {
        int16_t width, height;
        uint16_t sizeClass;
        int16_t largeFrame;
    } cases[] = {
        {352, 288, 2, 1}, {176, 144, 1, 0}, {128, 96, 0, 0}, {160, 128, 3, 0},
        {240, 176, 3, 1}, {240, 160, 3, 0}, {224, 176, 3, 0},
    };
    for (uint32_t codec : {QELENC_CODEC_H263, QELENC_CODEC_TMSL}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " codec " << codec);
            BITMAPINFOHEADER input = InputHeader(c.width, c.height, 24, BI_RGB);
            outputHeader = OutputHeader(codec);
            ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), 0);
            const CodecParams &seen = Mock(codec).initParams;
            EXPECT_EQ(seen.width, c.width);
            EXPECT_EQ(seen.height, c.height);
            EXPECT_EQ(seen.codecConstant, 12);
            EXPECT_EQ(seen.sizeClass, c.sizeClass);
            EXPECT_EQ(seen.optionA, 0);
            EXPECT_EQ(seen.optionEx, 0);
            EXPECT_EQ(seen.framePairing, 0);
            EXPECT_EQ(seen.optionC, 30);
            EXPECT_EQ(seen.quantiser, 8);
            EXPECT_EQ(seen.optionD, 0);
            EXPECT_EQ(seen.optionB, 0);
            EXPECT_EQ(seen.reserved14, 0);
            EXPECT_EQ(seen.reserved22, 0);
            // The plane pointers refer into the context's own block and not into a copy, so the
            // block must stay in place while the module uses them.
            EXPECT_EQ(seen.planesA, &codecParams.planeSetA);
            EXPECT_EQ(seen.planesB, &codecParams.planeSetB);
            EXPECT_EQ(testing_support::Default().run.largeFrame, c.largeFrame);
            EXPECT_EQ(qelenc::state::H263Rates(testing_support::Default().run), codec == QELENC_CODEC_H263);

            ASSERT_EQ(CloseEncoder(), 0);
            // The end of a run clears the sizes and several option values but not the whole block:
            // sizeClass and the plane pointers checked below keep their last values.
            EXPECT_EQ(codecParams.width, 0);
            EXPECT_EQ(codecParams.height, 0);
            EXPECT_EQ(codecParams.codecConstant, 0);
            EXPECT_EQ(codecParams.optionC, 0);
            EXPECT_EQ(codecParams.quantiser, 0);
            EXPECT_EQ(codecParams.sizeClass, c.sizeClass);
            EXPECT_EQ(codecParams.planesA, &codecParams.planeSetA);
            // The module's buffers can still be compared after the close because the fixture's own
            // handle keeps the module loaded.
            EXPECT_EQ(codecParams.planeSetA.y, Mock(codec).bufferA.planes.y);
            EXPECT_EQ(testing_support::Default().run.lastCompression, -1);
            EXPECT_EQ(testing_support::Default().run.lastBitCount, 0xFFFF);
            EXPECT_EQ(testing_support::Default().run.initialised, 0);
        }
    }
}

TEST_F(RunTest, StartLimitsTheQuantiserSetting) {
    const struct {
        int16_t setting, limited;
    } cases[] = {{2, 4}, {4, 4}, {17, 17}, {29, 29}, {31, 29}, {-5, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        // Written straight into the settings, since SetEnc limits the value too and would hide the
        // limit applied by the start.
        testing_support::Default().settings.quantiser = c.setting;
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), 0);
        EXPECT_EQ(testing_support::Default().settings.quantiser, c.limited);
        EXPECT_EQ(Mock(QELENC_CODEC_TMSL).initParams.quantiser, c.limited);
    }
}

// The H.263 module codes one level at the host's own target.
TEST_F(RunTest, H263StartSetsOneLevelAtTheHostsTarget) {
    testing_support::Default().settings.levelCount = 5;
    testing_support::Default().settings.requestedTargetBits = 6000;
    testing_support::Default().settings.configuredTargetBits[0] = 4000;
    testing_support::Default().settings.configuredTargetBits[1] = 4000;
    testing_support::Default().settings.configuredTargetBits[2] = 4000;
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    outputHeader = OutputHeader(QELENC_CODEC_H263);
    ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), 0);
    EXPECT_EQ(testing_support::Default().settings.levelCount, 1);
    EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[0], 6000);
    // Of the three entries set above, the first becomes 6000 from requestedTargetBits and the
    // second 1, while the third keeps its 4000.
    EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[1], 1);
    EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[2], 4000);
}

TEST_F(RunTest, CloseEncoderWithoutARunReturnsZero) {
    EXPECT_EQ(CloseEncoder(), 0);
    EXPECT_EQ(CloseEncoder(), 0);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).finishCalls, 0);
}

// Without the test's own handle the end of the run really unloads the module.
TEST_F(ProcessStateTest, EndOfRunReleasesTheModule) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    ASSERT_EQ(InitFrameEncoder(&input, &output), 0);
    // Checked first, or the expectation after the close would also hold for a module that never
    // loaded.
    EXPECT_TRUE(mock::ModuleIsLoaded(QELENC_MODULE_H263));
    ASSERT_EQ(CloseEncoder(), 0);
    EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_H263));
}

} // namespace
