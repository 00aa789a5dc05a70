// The frame pass and the fixed-quantiser path of EncFrame, through the mock
// module.
#include <gtest/gtest.h>

#include <vector>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "codec/encode_pass.h"
#include "unit_fixture.h"

namespace {

using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;

// Sends frames through EncFrame into the mock codec module and checks both ends: the parameters
// and planes the module receives, and the status and size the host gets back. The mock answers
// from a script or a default result, so each test chooses the coded sizes and failures in advance.
// A derived fixture turns on frame pairing, where a delta frame may be held and coded along with
// the next one. The last test calls the frame description directly, on a run it fills in by hand.
// All of them work on the default context, whose run and settings they read or change.
class FixedQuantiserTest : public EncoderTest {
protected:
    int16_t Encode(int32_t step, uint8_t firstByte = '#') {
        // Written afresh for each call, because the buffer is reused and the library clears this
        // byte. It carries the statistics marker: '!' ends up in the run's statsMarker.
        output[0] = firstByte;
        return EncFrame(&input, &outputHeader, source.data(), output.data(), step);
    }
    // Every source byte set to one value: a grey frame, or black and white.
    void Fill(uint8_t value) { std::fill(source.begin(), source.end(), value); }

    // The header and the source size belong together: 176 * 144 * 3 bytes for 24-bit pixels. A
    // test that changes one must change the other.
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER outputHeader = OutputHeader(QELENC_CODEC_H263);
    std::vector<uint8_t> source = std::vector<uint8_t>(176 * 144 * 3, 0);
    std::vector<uint8_t> output = std::vector<uint8_t>(QELENC_OUTPUT_BUFFER_BYTES, 0);
};

TEST_F(FixedQuantiserTest, SizesKeyFlagsAndTheClearedFirstByte) {
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    m.scriptLength = 3;
    m.script[0] = 1234;
    m.script[1] = 56;
    // Zero is an ordinary result: the frame succeeds with status 0 and a size of 0.
    m.script[2] = 0;
    const struct {
        int32_t step;
        int16_t status;
        uint32_t size;
    } frames[] = {{0, QELENC_KEY_FRAME, 1234}, {1, 0, 56}, {2, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Encode(frames[i].step, '!'), frames[i].status);
        EXPECT_EQ(outputHeader.biSizeImage, frames[i].size);
        const mock::FrameCall &call = mock::CallAt(m, i);
        // The marker is already cleared when the module is called, though the run still remembers
        // it afterwards.
        EXPECT_EQ(call.header[0], 0);
        EXPECT_EQ(call.stepArgument, frames[i].step);
        EXPECT_EQ(call.params.frameStep, frames[i].step);
        EXPECT_EQ(call.params.quantiser, 8);
        // Comparing pointers shows that the module is given its own buffer back, not a copy.
        EXPECT_EQ(call.params.planesA->y, m.bufferA.planes.y);
    }
    EXPECT_EQ(testing_support::Default().run.frameCount, 3);
    EXPECT_EQ(testing_support::Default().run.statsMarker, '!');
}

TEST_F(FixedQuantiserTest, ConvertsIntoTheModulesBufferBeforeEachCall) {
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    Fill(255);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(m.bufferA.planes.y[0], 255);
    // The last visible pixel: rows are 176 + 32 = 208 bytes apart, so row 143, column 175 lies at
    // 29919. Chroma rows are 88 + 16 = 104 apart, and white has the neutral chroma value 128.
    EXPECT_EQ(m.bufferA.planes.y[143 * 208 + 175], 255);
    EXPECT_EQ(m.bufferA.planes.u[71 * 104 + 87], 128);
    // The padding of the module's rows is its own.
    EXPECT_EQ(m.bufferA.planes.y[176], 0xA5);
    EXPECT_EQ(m.bufferA.planes.u[88], 0xA5);
    // The hash belongs to the moment of the call. Reading the buffer afterwards could not tell a
    // conversion made before the call from one made too late.
    const uint32_t whiteHash = mock::CallAt(m, 0).planesAHash;
    Fill(0);
    ASSERT_EQ(Encode(1), 0);
    EXPECT_EQ(m.bufferA.planes.y[0], 0);
    EXPECT_NE(mock::CallAt(m, 1).planesAHash, whiteHash);
}

TEST_F(FixedQuantiserTest, ModuleFailureEndsTheRunWithMinusThree) {
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    m.scriptLength = 2;
    m.script[0] = 500;
    // 0xFFFF is the module's failure value, not a size.
    m.script[1] = 0xFFFF;
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(Encode(1), QELENC_ERR_ENCODE);
    EXPECT_EQ(outputHeader.biSizeImage, 500u);  // not written for the failed frame
    EXPECT_EQ(m.finishCalls, 1);
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
    // The next frame starts a new run with a key frame.
    EXPECT_EQ(Encode(1), QELENC_KEY_FRAME);
    EXPECT_EQ(m.initCalls, 2);
    EXPECT_EQ(outputHeader.biSizeImage, 100u);
}

TEST_F(FixedQuantiserTest, LargestResultBelowTheFailureValueReachesTheHost) {
    // As a signed 16-bit number 0xFFFE would be -2, so this catches a result handled as signed or
    // a failure test wider than the single value 0xFFFF.
    Mock(QELENC_CODEC_H263).defaultResult = 0xFFFE;
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(outputHeader.biSizeImage, 0xFFFEu);
}

class FramePairingTest : public FixedQuantiserTest {
protected:
    void SetUp() override {
        FixedQuantiserTest::SetUp();
        // Must be set before the first frame, because the module is told about pairing in its init
        // parameters.
        testing_support::Default().settings.framePairing = 1;
    }
};

TEST_F(FramePairingTest, EveryOtherDeltaFrameIsHeldInTheSecondBuffer) {
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    // After the key frame, white frames are held and black ones coded. A held frame reports size 0
    // and leaves the call count alone, so five frames make three calls.
    const uint8_t greys[] = {0, 255, 0, 255, 0};
    const int16_t statuses[] = {QELENC_KEY_FRAME, 0, 0, 0, 0};
    const uint32_t sizes[] = {100, 0, 100, 0, 100};
    const int calls[] = {1, 1, 2, 2, 3};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Fill(greys[i]);
        EXPECT_EQ(Encode(i == 0 ? 0 : 1), statuses[i]);
        EXPECT_EQ(outputHeader.biSizeImage, sizes[i]);
        EXPECT_EQ(m.frameCalls, calls[i]);
    }
    // The third frame: frameStep field 1 + 1, argument 1; the held white
    // frame in planesB, the coded black one in planesA.
    const mock::FrameCall &third = mock::CallAt(m, 1);
    EXPECT_EQ(third.params.frameStep, 2);
    EXPECT_EQ(third.params.heldStep, 1);
    EXPECT_EQ(third.stepArgument, 1);
    // Read after the fifth frame, so these bytes come from the fourth and fifth frames, which
    // repeat the greys of the second and third.
    EXPECT_EQ(m.bufferB.planes.y[0], 255);
    EXPECT_EQ(m.bufferA.planes.y[0], 0);
    EXPECT_EQ(m.initParams.framePairing, 1);
}

TEST_F(FramePairingTest, KeyFrameInPhaseOneIsCodedAtOnceWithTheStaleHeldStep) {
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    EXPECT_EQ(Encode(0), QELENC_KEY_FRAME);  // coded, phase 1
    EXPECT_EQ(Encode(5), 0);                  // held, heldStep 5, phase 0
    EXPECT_EQ(outputHeader.biSizeImage, 0u);
    EXPECT_EQ(Encode(2), 0);                  // coded with 5 + 2, phase 1
    EXPECT_EQ(mock::CallAt(m, 1).params.frameStep, 7);
    EXPECT_EQ(Encode(0), QELENC_KEY_FRAME);  // key in phase 1: coded at once
    ASSERT_EQ(m.frameCalls, 3);
    // The held step stays at 5 after its use, so the field is 5 + 0, while the step argument is
    // the host's own 0.
    EXPECT_EQ(mock::CallAt(m, 2).params.frameStep, 5);
    EXPECT_EQ(mock::CallAt(m, 2).stepArgument, 0);
    EXPECT_EQ(testing_support::Default().run.pairPhase, 0);
    CloseEncoder();
    EXPECT_EQ(testing_support::Default().run.pairPhase, 0);
}

TEST_F(FixedQuantiserTest, WithoutPairingEveryFrameGoesToTheFirstBuffer) {
    mock::MockState &m = Mock(QELENC_CODEC_H263);
    for (int i = 0; i < 4; ++i) {
        Fill(static_cast<uint8_t>(i * 60));
        Encode(i == 0 ? 0 : 3);
    }
    EXPECT_EQ(m.frameCalls, 4);
    EXPECT_EQ(m.bufferB.planes.y[0], 0xA5);  // never written
    // With no held step to add, the field equals the host's step.
    EXPECT_EQ(mock::CallAt(m, 3).params.frameStep, 3);
}

} // namespace

namespace {

// The frame description of a pass: the H.263 module's rows padded by 32 luma
// and 16 chroma bytes, the other module's not at all; the YV12 gap in bytes;
// the format from the run's flags.
TEST(DescribeFrame, StridesGapAndFormatOfTheRun) {
    const struct {
        int16_t isH263, width, height;
        int lumaStride, chromaStride, rowPairs;
    } cases[] = {
        {1, 176, 144, 208, 104, 72},
        {0, 176, 144, 176, 88, 72},
        {1, 352, 288, 384, 192, 144},
        {0, 16, 16, 16, 8, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.isH263 ? " H263" : " TMSL"));
        qelenc::state::Run &run = testing_support::Default().run;
        // The run is shared by all cases, so it is reset to keep one case's values out of the
        // next.
        run = qelenc::state::Run{};
        qelenc::state::SetGeometry(run, qelenc::state::GeometryOf(c.width, c.height));
        run.codec = qelenc::state::CodecDescriptorOf(c.isH263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL);
        run.sourceKind = qelenc::state::SourceKind::Yv12;
        run.yv12Extra = -3;
        // One byte each is enough, as only the addresses are compared.
        uint8_t y = 0, u = 0, v = 0, source = 0;
        const PlaneSet planes{&y, &u, &v};
        const qelenc::convert::FrameDescription f =
            qelenc::codec::DescribeFrame(testing_support::Default(), planes, &source);
        EXPECT_EQ(f.lumaStride, c.lumaStride);
        EXPECT_EQ(f.chromaStride, c.chromaStride);
        EXPECT_EQ(f.rowPairs, c.rowPairs);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.halfWidth, c.width / 2);
        EXPECT_EQ(f.quarterWidth, c.width / 4);
        EXPECT_EQ(f.halfHeight, c.height / 2);
        // The run counts the gap in units of four bytes: -3 * 4 = -12. A negative gap must keep
        // its sign.
        EXPECT_EQ(f.yv12Gap, -12);
        // The run and the converter each have their own SourceKind, so this checks the mapping
        // from one to the other.
        EXPECT_EQ(f.kind, qelenc::convert::SourceKind::Yv12);
        EXPECT_EQ(f.source, &source);
        EXPECT_EQ(f.planes.y, &y);
        EXPECT_EQ(f.planes.v, &v);
    }
}

} // namespace
