// The host as ffmpeg's users drive it: pipes, containers chosen by the
// output's name, the coded size and shape chosen from the input, refusals
// with their reasons, -v, --version, the codec options and the settings a
// frame coded again keeps. Every file is read back by ffprobe and ffmpeg.
#include "tool_support.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tool_support::Quote;
using tool_support::Result;
using tool_support::RunProgram;

const std::string kHost = Quote(QELENC_BIN);

class HostStreamsTest : public tool_support::ScratchTest {
protected:
    // A shell command line in the scratch folder; stdout and stderr together.
    Result Shell(const std::string &command) { return RunProgram("sh", "-c " + Quote(command), directory); }

    // A clip of ffmpeg's test source, `source` a lavfi graph.
    // `codec` empty: the container's own.
    void MakeClip(const std::string &name, const std::string &source, int frames, const std::string &codec = "ffv1") {
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(source) + " -frames:v " +
                        std::to_string(frames) + (codec.empty() ? "" : " -c:v " + codec) + " " + Quote(name))
                      .exit,
                  0);
    }

    // ffprobe's fields of the file's video stream and its container.
    std::map<std::string, std::string> Probe(const std::string &name) {
        const Result r = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                               "stream=codec_name,width,height,sample_aspect_ratio,r_frame_rate,nb_read_frames:"
                               "format=format_name -of default=noprint_wrappers=1 " +
                               Quote(name));
        return tool_support::KeyValueLines(r.output);
    }

    // ffmpeg decodes the whole file and says nothing at its error level.
    void ExpectDecodes(const std::string &name) {
        const Result r = Shell("ffmpeg -nostdin -v error -i " + Quote(name) + " -f null -");
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(r.output, "") << name;
    }
};

// The stream to stdout through a pipe, read by ffmpeg from the pipe; the
// summary on stderr only; stdin as the input.
TEST_F(HostStreamsTest, PipesCarryTheStreamAndOnlyTheStream) {
    const char *outputs[] = {"-", "pipe:1", "/dev/stdout -y"};
    for (const char *output : outputs) {
        SCOPED_TRACE(output);
        const Result r = Shell(kHost + " --frames 20 -o " + output +
                               " 2>summary.txt | ffmpeg -nostdin -v error -i - -f framemd5 - | grep -c '^0,'");
        EXPECT_EQ(r.output, "20\n");
        EXPECT_NE(tool_support::FileBytes(directory + "/summary.txt").find("20 frames"), std::string::npos);
        // Through cat: the bytes the pipe carried, a whole AVI.
        ASSERT_EQ(Shell(kHost + " --frames 20 -o " + output + " 2>/dev/null | cat > piped.avi").exit, 0);
        EXPECT_EQ(tool_support::FileBytes(directory + "/piped.avi").compare(0, 4, "RIFF"), 0);
        std::map<std::string, std::string> p = Probe("piped.avi");
        EXPECT_EQ(p["codec_name"], "h263");
        EXPECT_EQ(p["nb_read_frames"], "20");
        ExpectDecodes("piped.avi");
    }
    EXPECT_NE(Shell("ls -- -").exit, 0) << "a file named '-' was written";

    MakeClip("clip.y4m", "testsrc2=s=176x144:r=15", 12, "");
    const Result r = Shell("cat clip.y4m | " + kHost + " -i - -y -o fromstdin.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(Probe("fromstdin.avi")["nb_read_frames"], "12");
}

TEST_F(HostStreamsTest, TheContainerFollowsTheOutputsName) {
    const struct {
        const char *name;
        const char *format;  // ffprobe's format_name
    } cases[] = {
        {"v.avi", "avi"},
        {"v.mkv", "matroska,webm"},
        {"v.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"v.3gp", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"v.mov", "mov,mp4,m4a,3gp,3g2,mj2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Shell(kHost + " --frames 15 -y -o " + c.name);
        ASSERT_EQ(r.exit, 0) << r.output;
        std::map<std::string, std::string> p = Probe(c.name);
        EXPECT_EQ(p["format_name"], c.format);
        EXPECT_EQ(p["codec_name"], "h263");
        EXPECT_EQ(p["nb_read_frames"], "15");
        EXPECT_EQ(p["r_frame_rate"], "15/1");
        ExpectDecodes(c.name);
    }
    // The multi-level stream lives in AVI alone; a name that tells no
    // container for H.263 is refused before anything is written.
    const struct {
        const char *arguments;
        const char *file;
        const char *message;
    } refused[] = {
        {"--codec tmsl -q 8 -o t.mp4", "t.mp4", "a tmsl stream can only be written to AVI"},
        {"--codec tmsl -q 8 -o t.mkv", "t.mkv", "a tmsl stream can only be written to AVI"},
        {"-o t.webm", "t.webm", "cannot write H.263 to 't.webm'"},
        {"-o t.xyz", "t.xyz", "cannot tell a container from the name 't.xyz'"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.arguments);
        const Result r = Shell(kHost + " --frames 3 " + c.arguments);
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_NE(Shell(std::string("test -e ") + c.file).exit, 0);
    }
    ASSERT_EQ(Shell(kHost + " --codec tmsl -q 8 --frames 5 -y -o t.avi").exit, 0);
    EXPECT_EQ(tool_support::VideoPackets(directory + "/t.avi").size(), 5u);
}

// Without --size: the input's own size where the library takes it, else the
// largest size of multiples of 16 within 352x288 closest to the input's
// shape, with the sample aspect ratio that shows that shape. The expected
// sizes and ratios are worked out by hand: 640x480 fits as 352x264, whose
// 264 rounds to 272 (352/272 is nearer 4/3 than 352/256), shown at
// (4/3) / (352/272) = 34/33.
TEST_F(HostStreamsTest, TheCodedSizeAndShapeFollowTheInput) {
    const struct {
        const char *source;
        const char *size;  // --size, or empty
        const char *width, *height, *aspect;
    } cases[] = {
        {"testsrc2=s=352x288", "", "352", "288", "1:1"},
        {"testsrc2=s=320x240", "", "320", "240", "1:1"},
        {"testsrc2=s=128x96", "", "128", "96", "1:1"},
        {"testsrc2=s=640x480", "", "352", "272", "34:33"},
        // 16:9: 352x198, and 198 to 192: (16/9) / (352/192) = 32/33.
        {"testsrc2=s=1280x720", "", "352", "192", "32:33"},
        // Standing: 216x288, and 216 to 224: 0.75 / (224/288) = 27/28.
        {"testsrc2=s=480x640", "", "224", "288", "27:28"},
        // 720x576 of samples 16:15 wide shows 4:3, as 640x480 does.
        {"testsrc2=s=720x576,setsar=16/15", "", "352", "272", "34:33"},
        // The library's size, but samples 12:11 wide: kept, and shown so.
        {"testsrc2=s=176x144,setsar=12/11", "", "176", "144", "12:11"},
        // The user's size keeps the input's shape: (16/9) / (176/144) = 16/11.
        {"testsrc2=s=1280x720", "176x144", "176", "144", "16:11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.size);
        MakeClip("in.mkv", c.source, 3);
        const std::string size = *c.size != '\0' ? std::string(" --size ") + c.size : "";
        const Result r = Shell(kHost + " -i in.mkv" + size + " -y -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        std::map<std::string, std::string> p = Probe("out.avi");
        EXPECT_EQ(p["width"], c.width);
        EXPECT_EQ(p["height"], c.height);
        EXPECT_EQ(p["sample_aspect_ratio"], c.aspect);
        EXPECT_EQ(p["nb_read_frames"], "3");
        ExpectDecodes("out.avi");
    }
    // The pattern keeps its own size.
    ASSERT_EQ(Shell(kHost + " --frames 3 -y -o pattern.avi").exit, 0);
    std::map<std::string, std::string> p = Probe("pattern.avi");
    EXPECT_EQ(p["width"], "176");
    EXPECT_EQ(p["height"], "144");
}

TEST_F(HostStreamsTest, WhatCannotBeCodedRightIsRefusedWithTheReason) {
    // Pixels libswscale cannot read would come out black.
    MakeClip("bgr4.nut", "testsrc2=s=176x144,format=bgr4", 3, "rawvideo");
    Result r = Shell(kHost + " -i bgr4.nut -y -o out.avi");
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("libswscale does not take their pixel format bgr4"), std::string::npos) << r.output;
    EXPECT_NE(Shell("test -e out.avi").exit, 0);
    const struct {
        const char *arguments;
        const char *message;
    } cases[] = {
        {"--intra-only --rate 64", "--intra-only does not hold a rate in an H.263 stream: use it with --codec tmsl"},
        {"--changed-only --rate 64", "--changed-only does not hold a rate in an H.263 stream: use it with --codec tmsl"},
        {"-i missing.y4m", "cannot open input 'missing.y4m': No such file or directory"},
        {"-yz", "unknown option '-yz'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        r = Shell(kHost + " " + c.arguments + " --frames 3 -o out.avi");
        EXPECT_NE(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("unknown option " QELENC_BIN), std::string::npos) << r.output;
        EXPECT_NE(Shell("test -e out.avi").exit, 0);
    }
    // The ordinary layout drops the first rate: the run goes on, told so.
    r = Shell(kHost + " --codec tmsl --rate 32,64,128 --layout ordinary --frames 5 -y -o levels.avi");
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("warning: --layout ordinary codes level 0 at level 1's rate: the first rate, 32 kbit/s, "
                            "is not used"),
              std::string::npos)
        << r.output;
}

// -v as ffmpeg's -loglevel: quiet says nothing, error only errors, warning
// adds warnings, info (the default) the summary.
TEST_F(HostStreamsTest, VerbosityChoosesWhatIsTold) {
    const struct {
        const char *level;
        bool summary, warning, error;
    } cases[] = {
        {"quiet", false, false, false},
        {"error", false, false, true},
        {"warning", false, true, true},
        {"info", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        const std::string v = std::string(" -v ") + c.level;
        Result r = Shell(kHost + v + " --codec tmsl --rate 32,64 --layout ordinary --frames 5 -y -o out.avi");
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(r.output.find("5 frames") != std::string::npos, c.summary) << r.output;
        EXPECT_EQ(r.output.find("warning:") != std::string::npos, c.warning) << r.output;
        r = Shell(kHost + v + " -i missing.y4m -y -o out.avi");
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.output.find("cannot open input") != std::string::npos, c.error) << r.output;
    }
    const Result version = Shell(kHost + " --version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.output, std::string("qelenc ") + QELENC_VERSION + "\n");
}

TEST_F(HostStreamsTest, FrameRatesKeyFramesAndThePatternsRate) {
    // 29.97 is the 30000/1001 clock.
    Result r = Shell(kHost + " --fps 29.97 --frames 10 -y -o ntsc.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(Probe("ntsc.avi")["r_frame_rate"], "30000/1001");
    // --rate on the pattern takes its 15 fps: 64 kbit/s at 15 fps.
    r = Shell(kHost + " --rate 64 --frames 45 -y -o rate.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("(target 64)"), std::string::npos) << r.output;
    EXPECT_EQ(Probe("rate.avi")["r_frame_rate"], "15/1");
    // --keyint 7: intra pictures at 0, 7, 14, 21 and 28 and nowhere else.
    r = Shell(kHost + " --keyint 7 --frames 30 -y -o keys.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    r = Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 keys.avi | tr -d '\\n'");
    EXPECT_EQ(r.output, "IPPPPPPIPPPPPPIPPPPPPIPPPPPPIP");
    // Without --keyint only the first picture is intra, past libavcodec's
    // own 600-frame interval too (on one thread: chunks begin with their own).
    r = Shell(kHost + " --size 128x96 -q 20 --preset fast --frames 650 --threads 1 -y -o long.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    r = Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 long.avi | sort | uniq -c"
              " | tr -s ' \\n' ' '");
    EXPECT_EQ(r.output, " 1 I 649 P ");
}

// --preset and --codec-opts join the user's QELENC_CODEC_OPTIONS (its text
// first, then the preset, then --codec-opts) and reach the module through
// the library, never through the environment, which the module finds as
// the user left it; nothing is handed without any of them.
TEST_F(HostStreamsTest, CodecOptionsReachTheModule) {
    const struct {
        const char *variable;  // null: unset
        const char *arguments;
        const char *seen;
    } cases[] = {
        {nullptr, "--preset slow", "preset=slow env=(unset)\n"},
        {nullptr, "--preset fast --codec-opts mbd=rd:trellis=1", "preset=fast:mbd=rd:trellis=1 env=(unset)\n"},
        {"trellis=1", "--preset fast", "trellis=1:preset=fast env=trellis=1\n"},
        {"preset=slow", "--codec-opts mbd=bits", "preset=slow:mbd=bits env=preset=slow\n"},
        {"preset=fast", "", "preset=fast env=preset=fast\n"},
        {nullptr, "", "(unset)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::remove((directory + "/codec_options.txt").c_str());
        const std::string variable =
            c.variable != nullptr ? std::string("QELENC_CODEC_OPTIONS=") + c.variable : "-u QELENC_CODEC_OPTIONS";
        const Result r = Shell("env " + variable + " QELENC_TEST_OPTIONS_LOG=codec_options.txt LD_LIBRARY_PATH=" +
                               QELENC_OPTIONS_DIR + " " + kHost + " " + c.arguments + " --frames 3 -y -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(tool_support::FileBytes(directory + "/codec_options.txt"), c.seen);
    }
    // Options the module refuses end the run with the module's reason, told
    // once, by the host; whether they came from the variable (named first, as
    // every run that takes it does) or the command line.
    const char *const kNamed = "qelenc: warning: the codec module reads QELENC_CODEC_OPTIONS='bogus=1' from the "
                               "environment (--preset, --profile and --codec-opts come after it and win on equal "
                               "keys)\n";
    const struct {
        const char *variable;  // null: unset
        const char *command;
        std::string message;
    } refusals[] = {
        {nullptr, "--codec-opts nonsense=1",
         "qelenc: cannot encode: the codec module EN263_32.DLL refused the codec options 'nonsense=1': unknown codec "
         "option \"nonsense\" for libavcodec's h263 encoder\n"},
        {"bogus=1", "", std::string(kNamed) +
                            "qelenc: cannot encode: the codec module EN263_32.DLL refused the codec options 'bogus=1': "
                            "unknown codec option \"bogus\" for libavcodec's h263 encoder\n"},
        {"bogus=1", "--preset fast",
         std::string(kNamed) +
             "qelenc: cannot encode: the codec module EN263_32.DLL refused the codec options 'bogus=1:preset=fast': "
             "unknown codec option \"bogus\" for libavcodec's h263 encoder\n"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.command);
        const std::string variable = c.variable != nullptr ? std::string("QELENC_CODEC_OPTIONS=") + c.variable + " "
                                                           : "-u QELENC_CODEC_OPTIONS ";
        const Result refused = Shell("env " + variable + kHost + " " + c.command + " --frames 3 -y -o refused.avi");
        EXPECT_EQ(refused.exit, 1) << refused.output;
        EXPECT_EQ(refused.output, c.message);
    }
    // The variable's text is named once when it goes into the options,
    // also when the user's own come after it (they win on equal keys only).
    for (const char *extra : {"", " --codec-opts mbd=rd"}) {
        SCOPED_TRACE(extra);
        const Result taken =
            Shell("QELENC_CODEC_OPTIONS=trellis=1 " + kHost + extra + " --frames 3 -y -o taken.avi");
        EXPECT_EQ(taken.exit, 0) << taken.output;
        EXPECT_NE(
            taken.output.find("warning: the codec module reads QELENC_CODEC_OPTIONS='trellis=1' from the environment"),
            std::string::npos)
            << taken.output;
    }
    const Result help = Shell(kHost + " --help");
    EXPECT_NE(help.output.find("--preset NAME"), std::string::npos);
    EXPECT_NE(help.output.find("--codec-opts"), std::string::npos);
}

// The H.263 module lets libavcodec code a picture intra at a scene change:
// such a frame is a key frame wherever the host says so (EncFrame's status
// in the log, the log's key column, the summary's count), exactly where
// ffprobe finds an I picture.
TEST_F(HostStreamsTest, SceneChangeIntraPicturesAreKeyFrames) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=176x144:r=15:d=1 -f lavfi -i "
                    "rgbtestsrc=s=176x144:r=15:d=1 -filter_complex '[0][1]concat=n=2,format=yuv420p' clip.y4m")
                  .exit,
              0);
    const Result r = Shell(kHost + " -i clip.y4m -q 8 --keyint 100 --log frames.csv --quiet -y -o out.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    const Result types = Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 out.avi");
    const Result log = Shell("cut -d, -f2,4 frames.csv | tail -n +2");
    std::istringstream t(types.output), l(log.output);
    std::string type, row;
    int frames = 0, intra = 0;
    while (std::getline(t, type) && std::getline(l, row)) {
        SCOPED_TRACE(frames);
        const bool isIntra = type == "I";
        EXPECT_EQ(row, isIntra ? "16,1" : "0,0");
        intra += isIntra ? 1 : 0;
        ++frames;
    }
    EXPECT_EQ(frames, 30);
    // The first frame and the change (frame 15) at least; libavcodec
    // decides the rest.
    EXPECT_GE(intra, 2);
    const Result change = Shell("sed -n 17p frames.csv | cut -d, -f2");
    EXPECT_EQ(change.output, "16\n");
    Result again = Shell(kHost + " -i clip.y4m -q 8 --keyint 100 -y -o again.avi");
    EXPECT_NE(again.output.find("30 frames, " + std::to_string(intra) + " key"), std::string::npos) << again.output;
}

// A start the module refuses with its own code is told in the module's
// words (its ENC_Init returned -2, which is also the library's code for a
// source format it does not take).
TEST_F(HostStreamsTest, ModulesOwnStartFailureIsToldAsSuch) {
    const Result r = Shell(std::string("QELENC_TEST_INIT_RESULT=-2 LD_LIBRARY_PATH=") + QELENC_REFUSING_DIR + " " +
                           kHost + " --frames 3 -y -o out.avi");
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_EQ(r.output, "qelenc: cannot encode: the codec module EN263_32.DLL did not start (ENC_Init returned -2): "
                        "multiple slices are not supported\n");
}

// A bright frame the multi-level module refuses as a delta frame is coded
// again as the key frame of a new run, which must keep the three levels (a
// run's end takes the library back to one level): every frame after it
// still carries a table of three levels.
TEST_F(HostStreamsTest, AFrameCodedAgainKeepsTheUsersSettings) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=s=176x144:r=15,"
                    "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n\\,5)'\" -frames:v 12 -c:v ffv1 "
                    "white.avi")
                  .exit,
              0);
    const Result r = Shell(std::string("LD_LIBRARY_PATH=") + QELENC_REFUSING_TMSL_DIR + " " + kHost +
                           " -i white.avi --codec tmsl --rate 32,64,128 -y -o run.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    ASSERT_NE(r.output.find("1 frames coded again in a new run"), std::string::npos) << r.output;
    // A level-size table of three levels begins with 3 + 2.
    const std::vector<std::vector<uint8_t>> packets = tool_support::VideoPackets(directory + "/run.avi");
    ASSERT_EQ(packets.size(), 12u);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_FALSE(packets[i].empty()) << i;
        EXPECT_EQ(packets[i][0], 5) << "frame " << i;
    }
}

// --stats shows the report of this very run: never a file planted or left
// at stat.enc, which is replaced only as any output is (-y; never with -n,
// nor without a word on a terminal), a link there replaced, not followed.
TEST_F(HostStreamsTest, StatsShowsOnlyThisRunsReport) {
    const std::string report = directory + "/stat.enc";
    ASSERT_EQ(Shell("printf 'SECRET\\n' > secret.txt && ln -s secret.txt stat.enc").exit, 0);
    Result r = Shell(kHost + " --frames 5 --stats -y -o out.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output.find("SECRET"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Bitrate Statistics:\nh263\nconst quality\n\tFrames: 5\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(tool_support::FileBytes(directory + "/secret.txt"), "SECRET\n");
    EXPECT_EQ(Shell("test -L stat.enc").exit, 1) << "the link is still there";
    const std::string written = tool_support::FileBytes(report);
    EXPECT_NE(written.find("\tFrames: 5"), std::string::npos) << written;

    const char *refusing[] = {"-n", ""};
    for (const char *flag : refusing) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(Shell("printf 'STALE\\n' > stat.enc").exit, 0);
        r = Shell(kHost + " --frames 5 --stats " + flag + " -o fresh.avi </dev/null");
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find("File 'stat.enc' already exists"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("STALE"), std::string::npos) << r.output;
        EXPECT_EQ(tool_support::FileBytes(report), "STALE\n");
        EXPECT_NE(Shell("test -e fresh.avi").exit, 0);
    }
    // The run's own file goes away: nothing is left beside the report.
    EXPECT_EQ(Shell("ls stat.enc.* 2>/dev/null").output, "");
}

} // namespace
