// Rate control through the real host and the reference H.263 module: the
// achieved rate is read back from the AVI that the host wrote, and what it
// wrote is decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using tool_support::Quote;

// The quantiser of an H.263 picture: PQUANT, the 5 bits after the 22-bit
// start code, the 8-bit temporal reference and the 13-bit type.
int PictureQuantiser(const std::vector<uint8_t> &picture) {
    if (picture.size() < 6) {
        return -1;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits = (bits << 8) | picture[static_cast<size_t>(i)];
    }
    return static_cast<int>((bits >> (48 - 43 - 5)) & 31);
}

class RateControlHost : public tool_support::ScratchTest {
protected:
    // kbit/s of the stream that the host wrote at 15 frames per second, each
    // run into a file of its own (`last`).
    double Encode(const std::string &arguments) {
        last = directory + "/out" + std::to_string(runs++) + ".avi";
        const tool_support::Result r = Host("--quiet --fps 15 " + arguments + " -o " + Quote(last));
        EXPECT_EQ(r.exit, 0) << arguments << "\n" << r.output;
        double bytes = 0;
        const std::vector<size_t> sizes = tool_support::PacketSizes(last);
        for (size_t size : sizes) {
            bytes += static_cast<double>(size);
        }
        EXPECT_FALSE(sizes.empty()) << arguments;
        return sizes.empty() ? 0 : bytes * 8 * 15 / static_cast<double>(sizes.size()) / 1000;
    }

    std::string last;
    int runs = 0;
};

// Every target between the rates of quantisers 28 and 4 on the built-in
// pattern is met within 10 % over the run of 150 frames.
TEST_F(RateControlHost, H263RateRunsHoldTheirTarget) {
    for (const char *size : {"176x144", "352x288"}) {
        SCOPED_TRACE(size);
        const std::string geometry = std::string("--size ") + size;
        const double coarsest = Encode(geometry + " -q 28");
        const double finest = Encode(geometry + " -q 4");
        ASSERT_LT(coarsest * 2, finest);
        for (double share : {0.05, 0.3, 0.6, 0.95}) {
            const int target = static_cast<int>(std::ceil(coarsest + share * (finest - coarsest)));
            SCOPED_TRACE(target);
            const double achieved = Encode(geometry + " --rate " + std::to_string(target));
            EXPECT_NEAR(achieved, target, 0.10 * target);
        }
    }
}

// Black and white noise at 352 x 288: the first key frame exceeds what a
// module may return at quantiser 16, where rate control starts a run, so it
// is coded coarser; every frame is written and ffmpeg decodes the file
// without a word.
TEST_F(RateControlHost, KeyFrameTooLargeAtTheStartIsCodedCoarser) {
    ASSERT_EQ(tool_support::RunIn("ffmpeg -v error -y -f lavfi -i "
                                  "\"nullsrc=s=352x288:r=15,format=gray,geq=lum='255*gt(random(1),0.5)'\" "
                                  "-frames:v 10 -c:v ffv1 noise.mkv",
                                  directory)
                  .exit,
              0);
    Encode("-i noise.mkv --size 352x288 --rate 512");
    const std::vector<std::vector<uint8_t>> packets = tool_support::VideoPackets(last);
    ASSERT_EQ(packets.size(), 10u);
    EXPECT_GT(PictureQuantiser(packets[0]), 16);
    EXPECT_LE(PictureQuantiser(packets[0]), 31);
    const tool_support::Result decoded = tool_support::RunIn("ffmpeg -v error -i " + Quote(last) + " -f null -", directory);
    EXPECT_EQ(decoded.exit, 0);
    EXPECT_EQ(decoded.output, "");
}

} // namespace
