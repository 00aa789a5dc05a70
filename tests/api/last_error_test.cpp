// Codec options per context and the reason of every failure: the options
// handed to the module before ENC_Init, a refusal failing the start with its
// own code and the module's reason, ENC_Init's own code with its message, a
// module without ENC_SetOptions, a module that cannot be loaded (no message
// from a context), and the library's own reasons.
#include <gtest/gtest.h>

#include <qelenc/context.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/module.h"
#include "unit_fixture.h"

namespace {

using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;
using testing_support::ProcessStateTest;

// The tests start a run or code a frame on a context of their own and compare both the status and
// the text of qelenc_last_error. Start reaches the module through qelenc_init_frame_encoder alone,
// while two tests also get there through qelenc_enc_frame. The mock module is steered through its
// MockState before a call, and its counters show afterwards how far the library got. A context
// keeps its options from one start to the next, so the tests clear them by hand where a start
// without options is wanted.
bool Contains(const char *text, const char *part) { return std::strstr(text, part) != nullptr; }

// Can return null, so each caller asserts on the result before using it and later frees it.
qelenc_context *NewContext() {
    qelenc_context *context = qelenc_context_new();
    if (context != nullptr) {
        qelenc_set_report_path(context, nullptr);
    }
    return context;
}

// 176x144 at 24 bits is a source the library accepts, so a failed status comes from the options or
// the module and not from the source header.
int16_t Start(qelenc_context *context, uint32_t codec) {
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(codec);
    return qelenc_init_frame_encoder(context, &input, &output);
}

class CodecOptions : public EncoderTest {};

TEST_F(CodecOptions, HandedToTheModuleBeforeEncInit) {
    qelenc_context *context = NewContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(qelenc_set_codec_options(context, "preset=slow:trellis=1"), QELENC_OK);
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    ASSERT_EQ(Start(context, QELENC_CODEC_H263), 0);
    EXPECT_EQ(m.setOptionsCalls, 1);
    // The two call counts would be 1 in either order; this counter is what proves that the options
    // came first.
    EXPECT_EQ(m.initCallsBeforeOptions, 0);
    EXPECT_EQ(m.initCalls, 1);
    EXPECT_STREQ(m.options, "preset=slow:trellis=1");
    EXPECT_STREQ(qelenc_last_error(context), "");

    // Cleared, the module is told nothing and reads its variable.
    ASSERT_EQ(qelenc_set_codec_options(context, nullptr), QELENC_OK);
    ASSERT_EQ(Start(context, QELENC_CODEC_H263), 0);
    EXPECT_EQ(m.setOptionsCalls, 1);
    ASSERT_EQ(qelenc_set_codec_options(context, ""), QELENC_OK);
    ASSERT_EQ(Start(context, QELENC_CODEC_H263), 0);
    EXPECT_EQ(m.setOptionsCalls, 1);
    // One ENC_Init for each of the three starts: with options, with null and with an empty string,
    // which counts as no options.
    EXPECT_EQ(m.initCalls, 3);
    qelenc_context_free(context);
    EXPECT_EQ(qelenc_set_codec_options(nullptr, "a=1"), QELENC_ERR_GENERAL);
}

TEST_F(CodecOptions, RefusedOptionsFailTheStartWithTheModulesReason) {
    qelenc_context *context = NewContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(qelenc_set_codec_options(context, "bogus=1"), QELENC_OK);
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    // The mock refuses with -1, yet the caller gets QELENC_ERR_OPTIONS: the module's number is
    // replaced and its text is passed on.
    m.setOptionsResult = -1;
    std::strcpy(m.setOptionsReason, "unknown codec option \"bogus\"");
    EXPECT_EQ(Start(context, QELENC_CODEC_TMSL), QELENC_ERR_OPTIONS);
    EXPECT_EQ(m.initCalls, 0);
    EXPECT_EQ(context->run.initialised, 0);
    // A refused start has to give the module back, or the user count would grow with each retry.
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 0);
    EXPECT_PRED2(Contains, qelenc_last_error(context), "ENCTM_32.DLL refused the codec options 'bogus=1'");
    EXPECT_PRED2(Contains, qelenc_last_error(context), "unknown codec option \"bogus\"");

    // A frame starts the run the same way; nothing is coded.
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3, 0);
    std::vector<uint8_t> buffer(65536, 0);
    // The failed start left run.initialised at 0, so this call starts again, meets the same stored
    // options and stops before a frame reaches the module.
    EXPECT_EQ(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), QELENC_ERR_OPTIONS);
    EXPECT_EQ(m.frameCalls, 0);
    EXPECT_PRED2(Contains, qelenc_last_error(context), "unknown codec option \"bogus\"");

    // A later call that succeeds clears the reason.
    EXPECT_EQ(qelenc_set_enc(context, 9, 0, 0, 0, 0), QELENC_OK);
    EXPECT_STREQ(qelenc_last_error(context), "");
    qelenc_context_free(context);
}

TEST_F(CodecOptions, EncInitsOwnCodeComesWithTheModulesMessage) {
    // An empty module text must drop the colon as well, so the second reason ends right after the
    // closing bracket.
    const struct {
        const char *name;
        const char *text;
        const char *reason;
    } cases[] = {
        {"with a message", "multiple slices are not supported",
         "the codec module EN263_32.DLL did not start (ENC_Init returned -7): multiple slices are not supported"},
        {"without one", "", "the codec module EN263_32.DLL did not start (ENC_Init returned -7)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc_context *context = NewContext();
        ASSERT_NE(context, nullptr);
        mock::MockState &m = Mock(QELENC_CODEC_H263);
        m.initResult = -7;
        std::strcpy(m.errorText, c.text);
        EXPECT_EQ(Start(context, QELENC_CODEC_H263), -7);
        EXPECT_STREQ(qelenc_last_error(context), c.reason);
        qelenc_context_free(context);
        // The mock's state outlives the context, so the forced result is put back before the next
        // start.
        m.initResult = 0;
    }
}

TEST_F(CodecOptions, FailedFrameAndTheLibrarysOwnReasons) {
    qelenc_context *context = NewContext();
    ASSERT_NE(context, nullptr);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    std::vector<uint8_t> source(176 * 144 * 3, 0);
    std::vector<uint8_t> buffer(65536, 0);
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    // Only the frame call is made to fail: the start succeeds, and the module's result reaches the
    // caller as QELENC_ERR_ENCODE.
    m.defaultResult = QELENC_MODULE_FAILED;
    std::strcpy(m.errorText, "the picture did not fit");
    EXPECT_EQ(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), QELENC_ERR_ENCODE);
    EXPECT_STREQ(qelenc_last_error(context),
                 "the codec module EN263_32.DLL could not code the frame: the picture did not fit");

    // 170 is 10 * 16 + 10 and fails the multiple-of-16 check; 368 below is 23 * 16 and passes it,
    // so that header gets as far as the size limit.
    BITMAPINFOHEADER odd = InputHeader(170, 144, 24, BI_RGB);
    EXPECT_EQ(qelenc_init_frame_encoder(context, &odd, &output), QELENC_ERR_GENERAL);
    EXPECT_STREQ(qelenc_last_error(context), "the frame size 170x144 is not a positive multiple of 16 on both sides");
    BITMAPINFOHEADER large = InputHeader(368, 288, 24, BI_RGB);
    EXPECT_EQ(qelenc_init_frame_encoder(context, &large, &output), QELENC_ERR_TOO_LARGE);
    EXPECT_STREQ(qelenc_last_error(context), "the frame size 368x288 is larger than 352x288");
    BITMAPINFOHEADER format = InputHeader(176, 144, 32, BI_RGB);
    EXPECT_EQ(qelenc_init_frame_encoder(context, &format, &output), QELENC_ERR_FORMAT);
    EXPECT_STREQ(qelenc_last_error(context), "the library does not take the source format BI_RGB at 32 bits per pixel");
    BITMAPINFOHEADER unknown = OutputHeader(0x34365648);  // "HV64"
    EXPECT_EQ(qelenc_init_frame_encoder(context, &input, &unknown), QELENC_ERR_GENERAL);
    EXPECT_STREQ(qelenc_last_error(context), "the output compression code is neither H263 nor TMSL");
    EXPECT_EQ(qelenc_set_enc_ex(context, 13, nullptr, 0, 0, 0, 0, 0, 15.0f, 0), QELENC_ERR_GENERAL);
    EXPECT_PRED2(Contains, qelenc_last_error(context), "the settings were refused");
    // A null context yields an empty string and not a null pointer, so the result can go straight
    // into string functions.
    EXPECT_STREQ(qelenc_last_error(nullptr), "");
    qelenc_context_free(context);
}

class ModuleWithoutOptions : public ProcessStateTest {};

TEST_F(ModuleWithoutOptions, RefusesAnyOptionsButNone) {
    qelenc_context *context = NewContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(qelenc_set_codec_options(context, "preset=fast"), QELENC_OK);
    EXPECT_EQ(Start(context, QELENC_CODEC_H263), QELENC_ERR_OPTIONS);
    EXPECT_STREQ(qelenc_last_error(context), "the codec module EN263_32.DLL refused the codec options 'preset=fast': "
                                             "it takes no codec options (it has no ENC_SetOptions)");
    // Clearing the options on the same context is enough to recover: the absent entry point
    // matters only when there is something to hand over.
    ASSERT_EQ(qelenc_set_codec_options(context, nullptr), QELENC_OK);
    EXPECT_EQ(Start(context, QELENC_CODEC_H263), 0);
    EXPECT_STREQ(qelenc_last_error(context), "");
    qelenc_context_free(context);
}

} // namespace
