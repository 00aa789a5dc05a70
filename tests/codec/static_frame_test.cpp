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
using testing_support::EncoderTest;
using testing_support::ProcessStateTest;

class StaticFrameTest : public ProcessStateTest {
protected:
    int16_t Detect(const std::vector<uint8_t> &frame, int16_t keyRequest) {
        qelenc::state::frame.keyFrame = keyRequest;
        DetectStaticFrame(frame.data(), static_cast<uint32_t>(frame.size()));
        return qelenc::state::frame.keyFrame;
    }
};

TEST_F(StaticFrameTest, DifferencesOfTenOrMoreMakeAKeyFrame) {
    const std::vector<uint8_t> kept(64, 100);
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> changes;  // byte, signed change
        int16_t keyFrame;
    } cases[] = {
        {"equal", {}, 0},
        {"one byte by 9", {{5, 9}}, 0},
        {"one byte by -9", {{5, -9}}, 0},
        {"one byte by 10", {{5, 10}}, 1},
        {"one byte by -10", {{63, -10}}, 1},
        {"ten bytes by 1", {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {63, 1}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qelenc::api::ResetProcessState();
        ASSERT_EQ(Detect(kept, 1), 1);  // the host's key frame is kept
        std::vector<uint8_t> frame = kept;
        for (auto [at, change] : c.changes) {
            frame[at] = static_cast<uint8_t>(frame[at] + change);
        }
        EXPECT_EQ(Detect(frame, 0), c.keyFrame);
        // A changed frame becomes the kept copy, an unchanged one leaves it.
        const std::vector<uint8_t> &copy = c.keyFrame ? frame : kept;
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), qelenc::state::run.savedFrame));
    }
}

TEST_F(StaticFrameTest, SlowChangeAccumulatesAgainstTheKeptCopy) {
    std::vector<uint8_t> frame(16, 50);
    ASSERT_EQ(Detect(frame, 1), 1);
    for (int step = 1; step <= 9; ++step) {
        frame[0] = static_cast<uint8_t>(50 + step);
        EXPECT_EQ(Detect(frame, 0), 0) << step;
    }
    frame[0] = 60;
    EXPECT_EQ(Detect(frame, 0), 1);
}

TEST_F(StaticFrameTest, HostKeyFrameIsSavedWithoutComparison) {
    std::vector<uint8_t> first(8, 1), second(8, 2);
    ASSERT_EQ(Detect(first, 1), 1);
    EXPECT_EQ(Detect(second, 1), 1);
    EXPECT_EQ(qelenc::state::run.savedFrame[0], 2);
    EXPECT_EQ(Detect(second, 0), 0);
}

TEST_F(StaticFrameTest, EmptyFrameKeepsAOneByteCopyAndNeverChanges) {
    std::vector<uint8_t> empty;
    std::vector<uint8_t> dummy(1, 0);
    qelenc::state::frame.keyFrame = 1;
    DetectStaticFrame(dummy.data(), 0);
    ASSERT_NE(qelenc::state::run.savedFrame, nullptr);
    EXPECT_EQ(qelenc::state::run.savedFrameLength, 0u);
    qelenc::state::frame.keyFrame = 0;
    DetectStaticFrame(dummy.data(), 0);
    EXPECT_EQ(qelenc::state::frame.keyFrame, 0);
}

TEST_F(StaticFrameTest, FrameOfAnotherLengthCountsAsChanged) {
    std::vector<uint8_t> small(8, 7), large(32, 7);
    ASSERT_EQ(Detect(small, 1), 1);
    EXPECT_EQ(Detect(large, 0), 1);
    EXPECT_EQ(qelenc::state::run.savedFrameLength, 32u);
    EXPECT_EQ(Detect(large, 0), 0);
    EXPECT_EQ(Detect(small, 0), 1);
    EXPECT_EQ(qelenc::state::run.savedFrameLength, 8u);
}

void *FailingAllocator(size_t, size_t) { return nullptr; }

// Through EncFrame: a failed allocation returns -1 and leaves the frame
// unencoded and uncounted; the next frame tries again.
TEST_F(EncoderTest, FailedAllocationOfTheSavedCopy) {
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 2), 0);
    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(input.biSizeImage, 9), buffer(4096, 0);

    qelenc::codec::SetSavedFrameAllocator(FailingAllocator);
    EXPECT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 0), -1);
    EXPECT_EQ(qelenc::state::run.frameCount, 0);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).frameCalls, 0);
    EXPECT_EQ(qelenc::state::run.initialised, 1);

    qelenc::codec::SetSavedFrameAllocator(nullptr);
    EXPECT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
    EXPECT_EQ(qelenc::state::run.frameCount, 1);
    ASSERT_NE(qelenc::state::run.savedFrame, nullptr);
    // The end of the run frees the copy.
    CloseEncoder();
    EXPECT_EQ(qelenc::state::run.savedFrame, nullptr);
}

} // namespace
