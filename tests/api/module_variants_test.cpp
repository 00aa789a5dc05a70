// Modules that lack an entry point, and modules that cannot be loaded. Each
// suite runs in a folder that holds only that variant of the mock module.
#include <gtest/gtest.h>

#include <qelenc/context.h>

#include <string>
#include <vector>

#include "state/encoder_state.h"
#include "unit_fixture.h"

namespace {

using testing_support::InputHeader;
using testing_support::OutputHeader;
using testing_support::ProcessStateTest;

// The tests run the library against modules that lack one entry point or do not exist, and check
// what a start returns and whether the module stays loaded. EncodeOneFrame goes through EncFrame,
// which makes a start of its own when no run is active, so after a failed InitFrameEncoder it
// serves as a second try. All tests but the last use the process-wide calls and read the default
// context; the last one uses a separate context. Where the mock's counters are needed, the test
// holds its own handle to the module.
int16_t EncodeOneFrame(uint32_t codec) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(codec);
    std::vector<uint8_t> source(176 * 144 * 3, 0);
    std::vector<uint8_t> buffer(1024, 0);
    return EncFrame(&input, &output, source.data(), buffer.data(), 0);
}

class ModuleWithoutInit : public ProcessStateTest {};
class ModuleWithoutFrame : public ProcessStateTest {};
class ModuleWithoutFinish : public ProcessStateTest {};
class NoModule : public ProcessStateTest {};

TEST_F(ModuleWithoutInit, StartFailsAndTheModuleIsReleasedAtOnce) {
    for (uint32_t codec : {QELENC_CODEC_H263, QELENC_CODEC_TMSL}) {
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(codec);
        EXPECT_EQ(InitFrameEncoder(&input, &output), -1);
        // Both modules are looked up in each pass, so one left loaded by the first codec would
        // also show in the second.
        EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_H263));
        EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_TMSL));
        EXPECT_EQ(testing_support::Default().run.initialised, 0);
        EXPECT_EQ(EncodeOneFrame(codec), -1);
    }
}

TEST_F(ModuleWithoutFrame, StartFailsBeforeEncInitIsCalled) {
    // The test's handle keeps the counters readable after the library lets go. It also keeps the
    // module loaded, so ModuleIsLoaded can tell something only after CloseMock.
    mock::MockHandle handle = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(handle.state, nullptr);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    EXPECT_EQ(InitFrameEncoder(&input, &output), -1);
    EXPECT_EQ(handle.state->initCalls, 0);
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
    EXPECT_EQ(EncodeOneFrame(QELENC_CODEC_TMSL), -1);
    mock::CloseMock(handle);
    // With the test's handle gone, one more failed start must leave the module unloaded, which
    // shows that the library keeps no reference.
    EXPECT_EQ(InitFrameEncoder(&input, &output), -1);
    EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_TMSL));
}

TEST_F(ModuleWithoutFinish, EndOfRunStillReleasesTheModule) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    ASSERT_EQ(InitFrameEncoder(&input, &output), 0);
    ASSERT_EQ(EncodeOneFrame(QELENC_CODEC_H263), QELENC_KEY_FRAME);
    ASSERT_EQ(CloseEncoder(), 0);
    EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_H263));
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
}

TEST_F(ModuleWithoutFinish, NextStartSetsUpTheNewSize) {
    mock::MockHandle handle = mock::OpenMock(QELENC_MODULE_H263);
    ASSERT_NE(handle.state, nullptr);
    BITMAPINFOHEADER small = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER large = InputHeader(352, 288, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    ASSERT_EQ(InitFrameEncoder(&small, &output), 0);
    ASSERT_EQ(InitFrameEncoder(&large, &output), 0);
    // The second start ended the first run without a finish function and called ENC_Init again.
    // The open handle keeps the module loaded in between, so the count adds up to 2 instead of
    // beginning anew.
    EXPECT_EQ(handle.state->initCalls, 2);
    EXPECT_EQ(handle.state->initParams.width, 352);
    EXPECT_EQ(handle.state->initParams.height, 288);
    // The run ends before the test drops its handle, and handle.state is not read after that.
    CloseEncoder();
    mock::CloseMock(handle);
}

TEST_F(NoModule, EveryTryFailsWithTheMessage) {
    const struct {
        uint32_t codec;
        const char *line;
    } cases[] = {
        {QELENC_CODEC_H263, "Encoder error: Cannot load H.263 encoder module\n"},
        {QELENC_CODEC_TMSL, "Encoder error: Cannot load Tamsel encoder module\n"},
    };
    for (const auto &c : cases) {
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(c.codec);
#if !defined(_WIN32)
        testing::internal::CaptureStderr();
#endif
        // Headless, the Windows message box returns at once.
        EXPECT_EQ(InitFrameEncoder(&input, &output), -1);
        EXPECT_EQ(EncodeOneFrame(c.codec), -1);
        EXPECT_EQ(testing_support::Default().run.initialised, 0);
#if !defined(_WIN32)
        // Two tries give the line twice: the first failure does not silence the second, and
        // EncFrame reports it as InitFrameEncoder does.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + c.line);
#endif
    }
}

// A context never shows the load-failure message: it says why instead.
TEST_F(NoModule, AContextSaysWhyWithoutTheMessage) {
    qelenc_context *context = qelenc_context_new();
    ASSERT_NE(context, nullptr);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
#if !defined(_WIN32)
    testing::internal::CaptureStderr();
#endif
    EXPECT_EQ(qelenc_init_frame_encoder(context, &input, &output), QELENC_ERR_GENERAL);
#if !defined(_WIN32)
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
#endif
    // The reason names the module's file, whereas the process-wide message names the codec.
    EXPECT_STREQ(qelenc_last_error(context), "the codec module ENCTM_32.DLL could not be loaded");
    qelenc_context_free(context);
}

} // namespace
