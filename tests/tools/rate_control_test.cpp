// Rate control through the real host and the reference H.263 module: the
// achieved rate is read back from the AVI that the host wrote, and what it
// wrote is decoded by ffmpeg.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string &s) { return "'" + s + "'"; }

// Runs a shell command in `directory`; its exit status and what it printed.
int RunShell(const std::string &command, const std::string &directory, std::string *output = nullptr) {
    const std::string full = "cd " + Quote(directory) + " && " + command + " 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Stream {
    int64_t bytes = 0;
    int packets = 0;
    std::vector<uint8_t> first;  // the first packet
};

Stream ReadStream(const std::string &path) {
    Stream s;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return s;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (s.packets == 0) {
            s.first.assign(packet->data, packet->data + packet->size);
        }
        s.bytes += packet->size;
        s.packets += 1;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return s;
}

// The quantiser of an H.263 picture: PQUANT, 5 bits after the 22-bit start
// code, the 8-bit temporal reference and the 13-bit type.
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

class RateControlHost : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qelenc-rate-XXXXXX";
        directory = mkdtemp(pattern);
    }
    void TearDown() override {
        if (std::getenv("QELENC_KEEP_TEST_FILES") == nullptr) {
            std::system(("rm -rf " + Quote(directory)).c_str());
        }
    }
    // kbit/s of the stream the host wrote at 15 frames per second, each run
    // into a file of its own (the last in last.avi's name).
    double Encode(const std::string &arguments) {
        std::string output;
        last = directory + "/out" + std::to_string(runs++) + ".avi";
        const int exit = RunShell(Quote(QELENC_BIN) + " --quiet --fps 15 " + arguments + " -o " + Quote(last), directory,
                             &output);
        EXPECT_EQ(exit, 0) << arguments << "\n" << output;
        const Stream s = ReadStream(last);
        EXPECT_GT(s.packets, 0) << arguments;
        return s.packets > 0 ? s.bytes * 8.0 * 15 / s.packets / 1000 : 0;
    }

    std::string directory;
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
// module may return at quantiser 16, so it is coded coarser; every frame is
// written and ffmpeg decodes the file without a word.
TEST_F(RateControlHost, KeyFrameTooLargeAtTheStartIsCodedCoarser) {
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i "
                  "\"nullsrc=s=352x288:r=15,format=gray,geq=lum='255*gt(random(1),0.5)'\" -frames:v 10 "
                  "-c:v ffv1 noise.mkv",
                  directory),
              0);
    // Rate control starts a run at 16: a coarser first picture is one that
    // did not fit there.
    Encode("-i noise.mkv --size 352x288 --rate 512");
    const Stream s = ReadStream(last);
    EXPECT_EQ(s.packets, 10);
    EXPECT_GT(PictureQuantiser(s.first), 16);
    EXPECT_LE(PictureQuantiser(s.first), 31);
    std::string output;
    ASSERT_EQ(RunShell("ffmpeg -v error -i " + Quote(last) + " -f null -", directory, &output), 0);
    EXPECT_EQ(output, "");
}

} // namespace
