// The host under --threads, --start and join: chunked runs decode to the
// pictures of a run on one thread, a pipe is cut as the file it carries,
// chunk files joined give the threaded run's file, multi-level chunks split
// into whole levels, and a join that cannot work says why. Every file is
// decoded by ffmpeg.
#include "tool_support.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using tool_support::Quote;
using tool_support::Result;
using tool_support::RunProgram;

const std::string kHost = Quote(QELENC_BIN);

class ChunksTest : public tool_support::ScratchTest {
protected:
    Result Shell(const std::string &command) { return RunProgram("sh", "-c " + Quote(command), directory); }

    // A run that must succeed; what it said.
    std::string Code(const std::string &arguments) {
        const Result r = Shell(kHost + " " + arguments);
        EXPECT_EQ(r.exit, 0) << arguments << "\n" << r.output;
        return r.output;
    }

    // The MD5 of every decoded picture, in order, from ffmpeg's framemd5.
    std::vector<std::string> PictureHashes(const std::string &name) {
        const Result r = Shell("ffmpeg -nostdin -v error -i " + Quote(name) + " -f framemd5 -");
        EXPECT_EQ(r.exit, 0) << r.output;
        std::vector<std::string> hashes;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') {
                hashes.push_back(line.substr(line.find_last_of(',') + 1));
            }
        }
        return hashes;
    }

    std::string PictureTypes(const std::string &name) {
        return Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " + Quote(name) +
                     " | tr -d '\\n'")
            .output;
    }

    // The frames the AVI's header counts, empty ones included.
    std::string FrameCount(const std::string &name) {
        return Shell("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " + Quote(name))
            .output;
    }

    void MakeClips() {
        // testsrc2 moves everywhere, so each delta frame depends on the ones
        // before; the H.264 copy has B-frames and key frames every 25, which
        // the chunks' starts (multiples of 10) mostly miss.
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=176x144:r=25 -frames:v 100 "
                        "-pix_fmt yuv420p clip.y4m && ffmpeg -nostdin -v error -y -i clip.y4m -c:v libx264 "
                        "-preset veryfast -bf 3 -g 25 clip.mp4 && ffmpeg -nostdin -v error -y -i clip.mp4 -c copy clip.ts")
                      .exit,
                  0);
    }
};

// At a fixed quantiser with --keyint, every chunk begins where a key frame
// falls anyway: the pictures are those of one thread, frame for frame, from
// a Y4M file, from an H.264 file sought at each chunk (B-frames, starts
// between its key frames, a transport stream whose seeks land between key
// frames), with the rate converted and under a cut.
TEST_F(ChunksTest, ChunkedOutputDecodesToTheSequentialPictures) {
    MakeClips();
    // A cut that starts between key frames: every chunk's frames are the
    // cut's, whatever key frame its seek lands on.
    const char *cases[] = {"-i clip.y4m", "-i clip.mp4", "-i clip.ts", "-i clip.mp4 --fps 15",
                           "-i clip.mp4 --fps 30000/1001 --source yv12", "-i clip.mp4 -ss 1.1 -t 2.2",
                           "-i clip.mp4 -ss 0.3 -to 3.9 --fps 15"};
    for (const char *input : cases) {
        SCOPED_TRACE(input);
        const std::string common = std::string(input) + " -q 8 --keyint 10 -y";
        Code(common + " --threads 1 -o one.avi");
        // Only the summary: no decoder fed packets from before a key frame.
        const std::string said = Code(common + " --threads 4 -o four.avi");
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        const std::vector<std::string> one = PictureHashes("one.avi"), four = PictureHashes("four.avi");
        ASSERT_GT(one.size(), 50u);
        EXPECT_EQ(four, one);
        EXPECT_EQ(PictureTypes("four.avi"), PictureTypes("one.avi"));
    }
}

// One reader fills the window from a pipe; the chunks, the probe that sizes
// them without --keyint included, are those of the file (whose told length
// a pipe lacks: --frames gives it to both).
TEST_F(ChunksTest, PipeInputGivesTheFileInputsOutput) {
    MakeClips();
    const char *cases[] = {"-q 8", "-q 8 --keyint 20", "--rate 64"};
    for (const char *settings : cases) {
        SCOPED_TRACE(settings);
        Code(std::string("-i clip.y4m --frames 100 --threads 3 ") + settings + " -y -o file.avi");
        const Result r =
            Shell("cat clip.y4m | " + kHost + " -i - --frames 100 --threads 3 " + settings + " -y -o pipe.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        const std::string file = tool_support::FileBytes(directory + "/file.avi");
        EXPECT_GT(file.size(), 1000u);
        EXPECT_TRUE(file == tool_support::FileBytes(directory + "/pipe.avi"));
    }
}

// Chunk files coded with --start and --frames, joined, are the threaded
// run's file byte for byte (its index and key flags too), under both codecs.
TEST_F(ChunksTest, ChunksJoinedWithTheirNeighboursEqualTheThreadedOutput) {
    MakeClips();
    const char *cases[] = {"-q 8", "--codec tmsl --rate 32,64,128"};
    for (const char *settings : cases) {
        SCOPED_TRACE(settings);
        // 100 frames on 3 threads, a key frame every 10: chunks of 40.
        const std::string common = std::string("-i clip.y4m --keyint 10 ") + settings + " -y";
        Code(common + " --threads 3 -o threaded.avi");
        Code(common + " --start 0 --frames 40 -o a.avi");
        Code(common + " --start 40 --frames 40 -o b.avi");
        Code(common + " --start 80 -o c.avi");
        Code("join a.avi b.avi c.avi -y -o joined.avi");
        const std::string threaded = tool_support::FileBytes(directory + "/threaded.avi");
        EXPECT_GT(threaded.size(), 1000u);
        EXPECT_TRUE(threaded == tool_support::FileBytes(directory + "/joined.avi"));
        EXPECT_EQ(FrameCount("c.avi"), "20\n");
    }
}

// A three-level run on several threads splits into three H.263 files that
// each hold every frame slot, and each decodes.
TEST_F(ChunksTest, AMultiLevelRunSplitsIntoLevelsWithEveryFrameSlot) {
    MakeClips();
    Code("-i clip.y4m --codec tmsl --rate 32,64,128 --threads 4 -y -o levels.avi");
    Code("split -y levels.avi");
    for (int level = 0; level < 3; ++level) {
        const std::string name = "levels.L" + std::to_string(level) + ".avi";
        SCOPED_TRACE(name);
        EXPECT_EQ(FrameCount(name), "100\n");
        const Result d = Shell("ffmpeg -nostdin -v error -i " + Quote(name) + " -f null -");
        EXPECT_EQ(d.exit, 0) << d.output;
    }
}

// A join that would not decode as one stream is refused with the reason,
// and writes nothing.
TEST_F(ChunksTest, ARefusedJoinSaysWhy) {
    MakeClips();
    Code("-i clip.y4m -q 8 --frames 40 -y -o base.avi");
    Code("-i clip.y4m -q 8 --frames 40 --size 128x96 -y -o small.avi");
    Code("-i clip.y4m -q 8 --frames 40 --fps 12.5 -y -o slow.avi");
    Code("-i clip.y4m --codec tmsl --rate 32,64 --frames 40 -y -o two.avi");
    Code("-i clip.y4m --codec tmsl --rate 32,64,128 --frames 40 -y -o three.avi");
    // The first frame taken out: the file begins with a delta frame.
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i base.avi -c copy -bsf:v 'noise=drop=eq(n\\,0)' -vtag H263 "
                    "late.avi")
                  .exit,
              0);
    const struct {
        const char *chunks;
        const char *reason;
    } cases[] = {
        {"base.avi small.avi", "the chunks have different sizes: 176x144 and 128x96"},
        {"base.avi slow.avi", "the chunks have different frame rates: 25 and 25/2 fps"},
        {"base.avi three.avi", "the chunks have different codecs: H263 and TMSL"},
        {"two.avi three.avi", "the chunks have different level counts: 2 and 3"},
        {"base.avi late.avi", "'late.avi' does not begin with a key frame"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks);
        const Result r = Shell(kHost + " join " + c.chunks + " -y -o joined.avi");
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        EXPECT_FALSE(tool_support::FileBytes(directory + "/joined.avi").size() > 0);
    }
    const Result usage = Shell(kHost + " join base.avi");
    EXPECT_EQ(usage.exit, 2) << usage.output;
}

} // namespace
