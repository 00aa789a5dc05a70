// The statistics report: its text, its file, and when it is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "state/encoder_state.h"
#include "platform/platform.h"
#include "ratecontrol/rate_control.h"
#include "stats/statistics.h"
#include "unit_fixture.h"

namespace {

using testing_support::EncoderTest;
using testing_support::ProcessStateTest;

// What the end of a run of the default context does for its report.
void WriteReport() {
    // This has to run before the report is written: with a base rate it replaces level 0's target
    // in the shared state, and the report prints the target it finds there. In the base-level test
    // below, 2133 becomes 4266 this way.
    qelenc::stats::StoreReportedBaseTarget(testing_support::Default());
    qelenc::stats::WriteStatistics(testing_support::Default(), qelenc::platform::ReportFilePath());
}

// The report file's bytes; empty when there is none.
std::string ReadReport(bool *exists = nullptr) {
    // Binary mode keeps each CR LF pair as two bytes on platforms that translate text files, so
    // that the line-end and size checks see what is really on disk.
    std::ifstream file(qelenc::platform::ReportFilePath(), std::ios::binary);
    // The stream's state is taken right after opening. It tells a missing file from an empty one,
    // since both come back as an empty string.
    if (exists != nullptr) {
        *exists = file.good();
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The report as text: CR LF back to LF, every CR checked to stand before LF.
std::string ReportText() {
    std::string bytes = ReadReport();
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A CR is dropped whether or not its check passes, so "a\r\nb" comes back as "a\nb". The
        // checks are EXPECT and not ASSERT because a fatal assertion cannot stand in a function
        // that returns a value.
        if (bytes[i] == '\r') {
            EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "lone CR at " << i;
            continue;
        }
        // The test for i == 0 comes first so that bytes[i - 1] is never read before the start of
        // the string.
        EXPECT_FALSE(bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) << "LF without CR at " << i;
        text += bytes[i];
    }
    return text;
}

// Here the counters are set by hand and no frame is encoded. The report file is removed before and
// after each test, so a report left by another test cannot satisfy a check.
class StatisticsTest : public ProcessStateTest {
protected:
    void SetUp() override {
        ProcessStateTest::SetUp();
        std::remove(qelenc::platform::ReportFilePath());
    }
    void TearDown() override {
        ProcessStateTest::TearDown();
        std::remove(qelenc::platform::ReportFilePath());
    }
    // One level over `frames` frames.
    void Level(int i, int32_t quantSum, int32_t skips, int32_t target, int32_t bits) {
        // The frame count is not set here: percentages and averages also need run.frameCount,
        // which each test sets itself.
        testing_support::Default().rateControl.levelQuantSum[i] = quantSum;
        testing_support::Default().rateControl.levelSkipCount[i] = skips;
        testing_support::Default().rateControl.levelTargetBits[i] = target;
        testing_support::Default().rateControl.levelTotalBits[i] = bits;
    }
};

TEST_F(StatisticsTest, WholeReportAndItsFile) {
    // The descriptor gives the report its codec line, and constantBitrate its mode line. The
    // base-level test sets neither and expects "tmsl" and "const quality".
    testing_support::Default().run.codec = qelenc::state::CodecDescriptorOf(QELENC_CODEC_H263);
    testing_support::Default().settings.constantBitrate = 1;
    testing_support::Default().run.frameCount = 300;
    testing_support::Default().run.encodeTimeMs = 12000;
    testing_support::Default().rateControl.keyFrameCount = 3;
    // 250 coded frames, quantiser sum 2500: 10.0; 2500000 bits: 8333 per
    // frame, (8333 - 8000) * 100 / 8000 = 4 percent; 50 * 100 / 300 = 16.
    Level(0, 2500, 50, 8000, 2500000);
    WriteReport();
    // The other lines follow from the same counters: 300 frames in 12000 ms are 25.0 a second, 300
    // / 3 key frames give an interval of 100, and 2500000 / 8 bits are 312500 bytes.
    const std::string expected =
        "Bitrate Statistics:\n"
        "h263\n"
        "const bitrate\n"
        "\tFrames: 300\n"
        "\tEncoder speed frames/sec: 25.0 \n"
        "\tNumber of key frames: 3 frames\n"
        "\tKey frame every: 100 frames\n"
        "\tlevel=0\n"
        "\tAverage Q=10.0  Target frame size=8000 bits\n"
        "\tSkipped=16 percent, Bitrate Error=4 percent\n"
        "\t Total Size=312500 bytes\n";
    EXPECT_EQ(ReportText(), expected);
    // The file holds the text alone: one more byte per line feed.
    EXPECT_EQ(ReadReport().size(), expected.size() + 11);
}

TEST_F(StatisticsTest, LinesByTheirArithmetic) {
    const struct {
        const char *name;
        // Speed is checked to a tenth: 100 frames in 3000 ms give 33.3. In tenths, frames * 10000
        // passes the 32-bit signed range from 214749 frames on, hence the row with 300000 frames:
        // 3000000000 / 10001 is 299970, printed as 29997.0.
        int32_t frames, milliseconds, keyFrames;
        // The average quantiser divides by coded frames, that is frames less skips, so 10 skips in
        // 10 frames make that divisor 0. The bitrate error divides by all frames: 700000 / 100 is
        // 7000 bits, 1000 under 8000, and -12.5 is cut towards zero to -12.
        int32_t quantSum, skips, target, bits;
        const char *present;  // a line that must appear
        const char *absent;   // text that must not (or null)
    } cases[] = {
        {"speed 25.0", 300, 12000, 1, 0, 0, 1, 0, "\tEncoder speed frames/sec: 25.0 \n", nullptr},
        {"speed 33.3", 100, 3000, 1, 0, 0, 1, 0, "\tEncoder speed frames/sec: 33.3 \n", nullptr},
        {"no speed at 1000 ms", 100, 1000, 1, 0, 0, 1, 0, "\tFrames: 100\n", "Encoder speed"},
        {"speed past 214749 frames", 300000, 10001, 1, 0, 0, 1, 0, "\tEncoder speed frames/sec: 29997.0 \n", nullptr},
        {"no interval with 2 key frames", 100, 0, 2, 0, 0, 1, 0, "\tNumber of key frames: 2 frames\n", "Key frame every"},
        {"interval from 3 key frames", 100, 0, 3, 0, 0, 1, 0, "\tKey frame every: 33 frames\n", nullptr},
        {"average Q cut, not rounded", 30, 0, 1, 250, 0, 1, 0, "\tAverage Q=8.3  Target frame size=1 bits\n", nullptr},
        {"25 percent over", 100, 0, 1, 0, 0, 8000, 1000000, "Bitrate Error=25 percent\n", nullptr},
        {"-12.5 truncated", 100, 0, 1, 0, 0, 8000, 700000, "Bitrate Error=-12 percent\n", nullptr},
        {"total bytes", 100, 0, 1, 0, 0, 8000, 1000003, "\t Total Size=125000 bytes\n", nullptr},
        {"7 percent skipped", 100, 0, 1, 0, 7, 8000, 0, "\tSkipped=7 percent, Bitrate Error=-100 percent\n", nullptr},
        {"1 in 300 skipped", 300, 0, 1, 0, 1, 8000, 0, "\tSkipped=0 percent", nullptr},
        // Divisors of 0 print 0.
        {"no frames", 0, 0, 0, 5, 0, 0, 40, "\tAverage Q=0.0  Target frame size=0 bits\n\tSkipped=0 percent, Bitrate Error=0 percent\n", nullptr},
        {"no frames, a target", 0, 0, 0, 0, 0, 8000, 0, "\tSkipped=0 percent, Bitrate Error=0 percent\n", nullptr},
        {"every frame skipped", 10, 0, 0, 0, 10, 100, 0, "\tAverage Q=0.0  Target frame size=100 bits\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before left in the counters, so that each row depends on its own
        // numbers alone.
        qelenc::api::ResetProcessState();
        testing_support::Default().run.frameCount = c.frames;
        testing_support::Default().run.encodeTimeMs = c.milliseconds;
        testing_support::Default().rateControl.keyFrameCount = c.keyFrames;
        Level(0, c.quantSum, c.skips, c.target, c.bits);
        WriteReport();
        const std::string text = ReportText();
        EXPECT_NE(text.find(c.present), std::string::npos) << text;
        if (c.absent != nullptr) {
            // The loop does not remove the file between rows, so this also needs each report to
            // replace the last: the first two rows print a speed, and the third must not show one.
            EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
    }
}

TEST_F(StatisticsTest, CodecModeAndBaseLevelTarget) {
    testing_support::Default().settings.levelCount = 3;
    // Level 0's target is worked out from this rate: 64000 * 1000 / 15001 is 4266 bits after
    // truncation. The 2133 stored for level 0 below must not reach the report, while level 2 keeps
    // its 9000.
    testing_support::Default().settings.firstLevelRate = 64000;
    testing_support::Default().settings.frameRateMilli = 15001;
    testing_support::Default().run.frameCount = 10;
    Level(0, 40, 0, 2133, 0);
    Level(2, 60, 0, 9000, 0);
    WriteReport();
    const std::string text = ReportText();
    // Searching backwards from position 0 can only match at the very start, so this checks a
    // prefix.
    EXPECT_EQ(text.rfind("Bitrate Statistics:\ntmsl\nconst quality\n", 0), 0u) << text;
    EXPECT_NE(text.find("\tlevel=0\n\tAverage Q=4.0  Target frame size=4266 bits\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tlevel=2\n\tAverage Q=6.0  Target frame size=9000 bits\n"), std::string::npos) << text;
    // Three levels are numbered 0 to 2, so a heading for level 3 would mean one level too many.
    EXPECT_EQ(text.find("level=3"), std::string::npos);
    // The new target is kept in the state as well as printed.
    EXPECT_EQ(testing_support::Default().rateControl.levelTargetBits[0], 4266);
}

// When a run writes its report: the latest EncFrame's first output byte.
class ReportTimingTest : public EncoderTest {
protected:
    void SetUp() override {
        EncoderTest::SetUp();
        std::remove(qelenc::platform::ReportFilePath());
    }
    void TearDown() override {
        EncoderTest::TearDown();
        std::remove(qelenc::platform::ReportFilePath());
    }
    int16_t Encode(const BITMAPINFOHEADER &input, uint8_t first, int32_t step = 1) {
        // The output buffer carries this byte into the call: '!' asks for a report when the run
        // ends, 0 for none.
        output[0] = first;
        return EncFrame(&input, &outputHeader, source.data(), output.data(), step);
    }
    bool Reported() {
        bool exists = false;
        ReadReport(&exists);
        return exists;
    }
    BITMAPINFOHEADER small = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER large = testing_support::InputHeader(352, 288, 24, BI_RGB);
    BITMAPINFOHEADER outputHeader = testing_support::OutputHeader(QELENC_CODEC_H263);
    // Sized for the larger format, 352 * 288 * 3 bytes, so that both input headers can share it.
    std::vector<uint8_t> source = std::vector<uint8_t>(352 * 288 * 3, 0);
    std::vector<uint8_t> output = std::vector<uint8_t>(QELENC_OUTPUT_BUFFER_BYTES, 0);
};

TEST_F(ReportTimingTest, OnlyTheLatestCallDecides) {
    // The step is 1 here, so the key frame comes from the start of a run and not from a request by
    // the host.
    ASSERT_EQ(Encode(small, '!'), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(small, '!'), 0);
    ASSERT_EQ(Encode(small, 0), 0);
    CloseEncoder();
    EXPECT_FALSE(Reported());

    ASSERT_EQ(Encode(small, 0), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(small, '!'), 0);
    CloseEncoder();
    // The count covers the second run alone; the three frames before the first close are not in
    // it.
    EXPECT_NE(ReportText().find("\tFrames: 2\n"), std::string::npos);
}

TEST_F(ReportTimingTest, ARestartForANewFormatDecidesByThatCall) {
    ASSERT_EQ(Encode(small, '!'), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(large, 0), QELENC_KEY_FRAME);  // ends the first run: no report
    EXPECT_FALSE(Reported());
    ASSERT_EQ(Encode(large, 0), 0);
    ASSERT_EQ(Encode(small, '!'), QELENC_KEY_FRAME);  // ends the second run: its report
    // No close was needed: the change of format ended the run. Its two large frames are counted,
    // but not the small one that started the next run.
    EXPECT_NE(ReportText().find("\tFrames: 2\n"), std::string::npos);
}

// Only the end of a running run writes: a second close, or a close after a
// failed frame that already ended the run, leaves the last report as it is.
TEST_F(ReportTimingTest, AnEndWithoutARunKeepsTheLastReport) {
    ASSERT_EQ(Encode(small, '!'), QELENC_KEY_FRAME);
    ASSERT_EQ(Encode(small, '!'), 0);
    CloseEncoder();
    const std::string first = ReportText();
    EXPECT_NE(first.find("\tFrames: 2\n"), std::string::npos) << first;
    CloseEncoder();
    EXPECT_EQ(ReportText(), first);

    ASSERT_EQ(Encode(small, 0), QELENC_KEY_FRAME);
    // From here on the module fails each call, retries included, so the next frame cannot be
    // rescued and ends the run.
    Mock(QELENC_CODEC_H263).defaultResult = 0xFFFF;
    ASSERT_EQ(Encode(small, '!'), QELENC_ERR_ENCODE);
    const std::string failed = ReportText();
    // The frame that failed is counted too: one coded and one failed make 2.
    EXPECT_NE(failed.find("\tFrames: 2\n"), std::string::npos) << failed;
    CloseEncoder();
    EXPECT_EQ(ReportText(), failed);
}

} // namespace
