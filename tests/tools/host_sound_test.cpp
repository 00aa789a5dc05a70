// The input's sound in the host's output: copied where the container takes
// its codec, coded where it does not, cut with the pictures and as long as
// they are. The clips carry a 1 kHz beep at 1.0 s in silence, so where the
// beep comes out in ffmpeg's decoding of the output tells the sound's time.
#include "tool_support.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using tool_support::Quote;
using tool_support::Result;
using tool_support::RunProgram;

const std::string kHost = Quote(QELENC_BIN);
constexpr int kRate = 48000;  // what the decoded sound is measured at

class HostSoundTest : public tool_support::ScratchTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qelenc-sound-XXXXXX";
        clips = mkdtemp(pattern);
        const std::string beep = "aevalsrc='if(between(t,1,1.05),0.8*sin(2*PI*1000*t),0)':s=";
        const struct {
            const char *name, *sampleRate, *codecs;
        } made[] = {
            {"beep.mp4", "48000", "-c:v mpeg4 -c:a aac"},
            {"beep.avi", "44100", "-c:v mpeg4 -c:a libmp3lame"},
            // 5.1 AC-3, whose pictures begin 8 ms after its sound.
            {"six.mkv", "44100", "-c:v mpeg4 -c:a ac3 -ac 6"},
        };
        for (const auto &m : made) {
            const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=176x144:r=15:d=2 -f lavfi -i " +
                                        Quote(beep + m.sampleRate + ":d=2") + " " + m.codecs + " " +
                                        Quote(clips + "/" + m.name);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + Quote(clips)).c_str()); }

    void SetUp() override {
        ScratchTest::SetUp();
        for (const char *name : {"beep.mp4", "beep.avi", "six.mkv"}) {
            ASSERT_EQ(symlink((clips + "/" + name).c_str(), (directory + "/" + name).c_str()), 0);
        }
    }

    Result Shell(const std::string &command) { return RunProgram("sh", "-c " + Quote(command), directory); }

    // ffprobe's value of one entry of the first stream of a kind ("a", "v").
    std::string Field(const std::string &file, const char *kind, const char *entry) {
        const Result r = Shell(std::string("ffprobe -v error -count_frames -select_streams ") + kind +
                               ":0 -show_entries stream=" + entry + " -of csv=p=0 " + Quote(file));
        std::string value = r.output;
        while (!value.empty() && (value.back() == '\n' || value.back() == ',')) {
            value.pop_back();
        }
        return value;
    }

    // The sound as ffmpeg decodes it, mono at 48 kHz: its length in seconds
    // and where the beep begins (-1 when there is none).
    void Decode(const std::string &file, double *seconds, double *onset) {
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + Quote(file) + " -map 0:a -ac 1 -ar " +
                        std::to_string(kRate) + " -f s16le sound.raw")
                      .exit,
                  0);
        const std::string bytes = tool_support::FileBytes(directory + "/sound.raw");
        const auto *samples = reinterpret_cast<const int16_t *>(bytes.data());
        const size_t count = bytes.size() / 2;
        *seconds = static_cast<double>(count) / kRate;
        *onset = -1;
        constexpr int kLoud = 4000;  // the beep peaks at 26000 (7600 in mono from 5.1), silence is 0
        for (size_t i = 0; i < count; ++i) {
            if (std::abs(samples[i]) > kLoud) {
                *onset = static_cast<double>(i) / kRate;
                break;
            }
        }
    }

    static std::string clips;
};

std::string HostSoundTest::clips;

// AVI's coded sound: MP3 where libavcodec has an encoder for it, PCM else.
std::string AviSound() { return avcodec_find_encoder(AV_CODEC_ID_MP3) != nullptr ? "mp3" : "pcm_s16le"; }

TEST_F(HostSoundTest, SoundIsKeptInTimeWithThePictures) {
    const struct {
        const char *name;
        std::string command;  // Q is the host
        const char *output;
        std::string codec, told;  // the output's sound and the summary's line
        double start;             // -ss
        double fps;               // of the output
    } cases[] = {
        {"aac_into_mp4", "Q -i beep.mp4 -y -o out.mp4", "out.mp4", "aac", "audio: aac copied", 0, 15},
        {"aac_into_mkv", "Q -i beep.mp4 -y -o out.mkv", "out.mkv", "aac", "audio: aac copied", 0, 15},
        {"aac_into_avi", "Q -i beep.mp4 -y -o out.avi", "out.avi", AviSound(), "audio: " + AviSound() + " coded from aac",
         0, 15},
        {"mp3_into_avi", "Q -i beep.avi -y -o out.avi", "out.avi", "mp3", "audio: mp3 copied", 0, 15},
        {"mp3_into_mp4", "Q -i beep.avi -y -o out.mp4", "out.mp4", "aac", "audio: aac coded from mp3", 0, 15},
        {"ac3_into_mkv", "Q -i six.mkv -y -o out.mkv", "out.mkv", "ac3", "audio: ac3 copied", 0, 15},
        {"ac3_51_into_mp4", "Q -i six.mkv -ss 0.4 -y -o out.mp4", "out.mp4", "aac", "audio: aac coded from ac3", 0.4, 15},
        {"ac3_51_into_avi", "Q -i six.mkv -y -o out.avi", "out.avi", "ac3", "audio: ac3 copied", 0, 15},
        // Cut: the beep at 1.0 s comes out at 1.0 - 0.4 s, and the sound
        // lasts as long as the cut's pictures.
        {"cut_copied", "Q -i beep.mp4 -ss 0.4 -y -o out.mp4", "out.mp4", "aac", "audio: aac copied", 0.4, 15},
        {"cut_copied_mkv", "Q -i beep.avi -ss 0.4 -t 1 -y -o out.mkv", "out.mkv", "mp3", "audio: mp3 copied", 0.4, 15},
        {"cut_coded", "Q -i beep.mp4 -ss 0.4 -to 1.8 -y -o out.avi", "out.avi", AviSound(), "coded from aac", 0.4, 15},
        // Another output rate changes the pictures, not the sound's times.
        {"rate_converted", "Q -i beep.mp4 -ss 0.4 -r 10 -y -o out.avi", "out.avi", AviSound(), "coded from aac", 0.4,
         10},
        // An AVI on stdout: its header tells both streams' lengths.
        {"pipe", "Q -i beep.mp4 -ss 0.4 -y -o - > out.avi", "out.avi", AviSound(), "coded from aac", 0.4, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        command.replace(0, 1, kHost);
        const Result r = Shell(command);
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("not kept"), std::string::npos) << r.output;
        EXPECT_EQ(Field(c.output, "a", "codec_name"), c.codec);
        const double frame = 1.0 / c.fps;
        const double pictures = std::atof(Field(c.output, "v", "nb_read_frames").c_str()) * frame;
        ASSERT_GT(pictures, 0);
        // Both streams begin together, to within a frame.
        const double videoStart = std::atof(Field(c.output, "v", "start_time").c_str());
        const double soundStart = std::atof(Field(c.output, "a", "start_time").c_str());
        EXPECT_NEAR(soundStart, videoStart, frame);
        EXPECT_EQ(videoStart, 0) << "the sound moved the pictures";
        // The input's own beep, as its sound decodes (MP3 delays it by its
        // coder's padding), and where the cut puts it.
        double inputSeconds = 0, inputOnset = 0, seconds = 0, onset = 0;
        const size_t input = c.command.find("-i ") + 3;
        Decode(c.command.substr(input, c.command.find(' ', input) - input), &inputSeconds, &inputOnset);
        Decode(c.output, &seconds, &onset);
        EXPECT_NEAR(soundStart + seconds, videoStart + pictures, frame);
        onset += soundStart;  // the decoded samples begin at the stream's start
        // One coder's padding (at most 1152 samples at 44.1 kHz) between.
        constexpr double kPadding = 0.03;
        EXPECT_NEAR(onset, inputOnset - c.start, kPadding);
        if (std::string(c.name) == "pipe") {
            const double header = std::atof(Field(c.output, "a", "duration").c_str());
            EXPECT_NEAR(header, pictures, frame) << "the sound's length in the piped header";
        }
        Shell("rm -f out.*");
    }
}

TEST_F(HostSoundTest, NoSoundWithAn) {
    const Result r = Shell(kHost + " -i beep.mp4 -an -y -o out.mkv");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output.find("audio"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("sound"), std::string::npos) << r.output;
    EXPECT_EQ(Field("out.mkv", "a", "codec_name"), "");
    EXPECT_EQ(Field("out.mkv", "v", "nb_read_frames"), "30");
}

} // namespace
