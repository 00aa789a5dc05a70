// Static-frame detection: which delta requests become key frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "state/encoder_state.h"
#include "codec/static_frame.h"
#include "unit_fixture.h"

namespace {

using qelenc::codec::DetectStaticFrame;
using qelenc::codec::StaticFrameOutcome;
// Changed also answers a key request from the host, so in these tests it means the frame became
// the kept copy, whether or not a comparison was made.
constexpr StaticFrameOutcome kChanged = StaticFrameOutcome::Changed;
constexpr StaticFrameOutcome kUnchanged = StaticFrameOutcome::Unchanged;
using testing_support::EncoderTest;
using testing_support::ProcessStateTest;

// Detect works on the run state of the default encoder, so the kept copy carries over from one
// call to the next and the order of calls within a test matters.
class StaticFrameTest : public ProcessStateTest {
protected:
    StaticFrameOutcome Detect(const std::vector<uint8_t> &frame, bool keyRequested) {
        return DetectStaticFrame(testing_support::Default().run, frame.data(), static_cast<uint32_t>(frame.size()), keyRequested);
    }
};

// The threshold applies to the sum of absolute differences over the whole frame. In the last case
// nine bytes rise by 1 and one falls by 1: the absolute sum is 10 and reaches the threshold, while
// a signed sum would be 8 and miss it. Byte 63 is the last of the frame, so the end must be
// compared too.
TEST_F(StaticFrameTest, DifferencesOfTenOrMoreMakeAKeyFrame) {
    const std::vector<uint8_t> kept(64, 100);
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> changes;  // byte, signed change
        StaticFrameOutcome outcome;
    } cases[] = {
        {"equal", {}, kUnchanged},
        {"one byte by 9", {{5, 9}}, kUnchanged},
        {"one byte by -9", {{5, -9}}, kUnchanged},
        {"one byte by 10", {{5, 10}}, kChanged},
        {"one byte by -10", {{63, -10}}, kChanged},
        {"ten bytes by 1", {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {63, 1}}, kChanged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh state, so nothing kept by the case before can affect its
        // outcome.
        qelenc::api::ResetProcessState();
        ASSERT_EQ(Detect(kept, true), kChanged);  // the host's key frame is kept
        std::vector<uint8_t> frame = kept;
        for (auto [at, change] : c.changes) {
            frame[at] = static_cast<uint8_t>(frame[at] + change);
        }
        EXPECT_EQ(Detect(frame, false), c.outcome);
        // A changed frame becomes the kept copy, an unchanged one leaves it.
        const std::vector<uint8_t> &copy = c.outcome == kChanged ? frame : kept;
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), testing_support::Default().run.savedFrame));
    }
}

TEST_F(StaticFrameTest, SlowChangeAccumulatesAgainstTheKeptCopy) {
    std::vector<uint8_t> frame(16, 50);
    ASSERT_EQ(Detect(frame, true), kChanged);
    // Byte 0 runs from 51 to 59 against a kept 50, differences of 1 to 9. If an unchanged frame
    // replaced the copy, each step would differ by only 1 and a slow drift would never be noticed.
    for (int step = 1; step <= 9; ++step) {
        frame[0] = static_cast<uint8_t>(50 + step);
        EXPECT_EQ(Detect(frame, false), kUnchanged) << step;
    }
    frame[0] = 60;
    EXPECT_EQ(Detect(frame, false), kChanged);
}

TEST_F(StaticFrameTest, HostKeyFrameIsSavedWithoutComparison) {
    std::vector<uint8_t> first(8, 1), second(8, 2);
    ASSERT_EQ(Detect(first, true), kChanged);
    // The frames differ by 1 in 8 bytes, a sum of 8, which a comparison would call unchanged.
    // Changed therefore shows that the key request alone decides.
    EXPECT_EQ(Detect(second, true), kChanged);
    EXPECT_EQ(testing_support::Default().run.savedFrame[0], 2);
    EXPECT_EQ(Detect(second, false), kUnchanged);
}

TEST_F(StaticFrameTest, EmptyFrameKeepsAOneByteCopyAndNeverChanges) {
    std::vector<uint8_t> empty;
    // An empty vector's data() may be null, so a one-byte buffer supplies a valid pointer to go
    // with length 0.
    std::vector<uint8_t> dummy(1, 0);
    DetectStaticFrame(testing_support::Default().run, dummy.data(), 0, true);
    ASSERT_NE(testing_support::Default().run.savedFrame, nullptr);
    EXPECT_EQ(testing_support::Default().run.savedFrameLength, 0u);
    EXPECT_EQ(DetectStaticFrame(testing_support::Default().run, dummy.data(), 0, false), kUnchanged);
}

TEST_F(StaticFrameTest, FrameOfAnotherLengthCountsAsChanged) {
    // Both frames hold only the value 7, so the length is the only thing that can make them
    // differ.
    std::vector<uint8_t> small(8, 7), large(32, 7);
    ASSERT_EQ(Detect(small, true), kChanged);
    EXPECT_EQ(Detect(large, false), kChanged);
    EXPECT_EQ(testing_support::Default().run.savedFrameLength, 32u);
    EXPECT_EQ(Detect(large, false), kUnchanged);
    EXPECT_EQ(Detect(small, false), kChanged);
    EXPECT_EQ(testing_support::Default().run.savedFrameLength, 8u);
}

void *FailingAllocator(size_t, size_t) { return nullptr; }

// Through EncFrame: a failed allocation returns -1 and leaves the frame
// unencoded and uncounted; the next frame tries again.
TEST_F(EncoderTest, FailedAllocationOfTheSavedCopy) {
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 2), 0);
    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(input.biSizeImage, 9), buffer(QELENC_OUTPUT_BUFFER_BYTES, 0);

    qelenc::codec::SetSavedFrameAllocator(FailingAllocator);
    // These checks are EXPECT, not ASSERT, because an ASSERT that failed here would leave the test
    // with the failing allocator still installed.
    EXPECT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 0), -1);
    EXPECT_EQ(testing_support::Default().run.frameCount, 0);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).frameCalls, 0);
    EXPECT_EQ(testing_support::Default().run.initialised, 1);

    // Null brings back an allocator that works. The frame was not counted, so the retry is still
    // the first frame of the run and comes out as a key frame.
    qelenc::codec::SetSavedFrameAllocator(nullptr);
    EXPECT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
    EXPECT_EQ(testing_support::Default().run.frameCount, 1);
    ASSERT_NE(testing_support::Default().run.savedFrame, nullptr);
    // The end of the run frees the copy.
    CloseEncoder();
    EXPECT_EQ(testing_support::Default().run.savedFrame, nullptr);
}

} // namespace
