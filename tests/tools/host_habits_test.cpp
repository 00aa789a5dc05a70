// The host as a daily ffmpeg user drives it: ffmpeg's spellings, refusals
// that name the whole word, outputs whose names or pipes must not mislead,
// fast inputs, the input's part cut at its frames and the source format the
// input's pixels choose. One table of command lines on small clips that
// ffmpeg makes; every output is read back by ffprobe.
#include "tool_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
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

// The clips, made once for the whole table: each a lavfi graph and its
// frames. ramp.y4m's luma rises by 6 a frame from 16, at 10 fps, so a picture's
// mean tells which input frame it shows.
const struct {
    const char *name;
    const char *graph;
    int frames;
    const char *codec;  // "" for the container's own
} kClips[] = {
    {"ramp.y4m", "color=black:s=176x144:r=10,format=yuv420p,geq=lum='16+6*N':cb=128:cr=128", 30, ""},
    {"fast.y4m", "testsrc2=s=176x144:r=60", 60, ""},
    {"cif.y4m", "testsrc2=s=352x288:r=15", 3, ""},
    {"sound.mkv", "testsrc2=s=176x144:r=15[out0];sine=frequency=440:sample_rate=48000[out1]", 15,
     "ffv1 -c:a flac -shortest"},
    {"still.y4m", "testsrc2=s=176x144:r=15,trim=end_frame=1,loop=loop=-1:size=1", 40, ""},
    {"noisy.y4m", "testsrc2=s=352x288:r=15,noise=alls=60:allf=t", 1, ""},
    {"yuyv.nut", "testsrc2=s=176x144:r=15,format=yuyv422", 3, "rawvideo"},
    {"planar422.nut", "testsrc2=s=176x144:r=15,format=yuv422p", 3, "rawvideo"},
    {"rgb.nut", "testsrc2=s=176x144:r=15,format=rgb24", 3, "rawvideo"},
    {"pal.nut", "testsrc2=s=176x144:r=15,format=pal8", 3, "rawvideo"},
    // Smooth shades in a palette of their own, far from any fixed cube's.
    {"shades.nut",
     "gradients=s=176x144:r=15:c0=0x604030:c1=0x90b080:nb_colors=2:speed=0.05,split[a][b];"
     "[a]palettegen=stats_mode=single[p];[b][p]paletteuse=dither=none[out0]",
     3, "rawvideo"},
};

class HostHabitsTest : public tool_support::ScratchTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qelenc-habits-XXXXXX";
        clips = mkdtemp(pattern);
        for (const auto &c : kClips) {
            const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(c.graph) + " -frames:v " +
                                        std::to_string(c.frames) + (*c.codec ? std::string(" -c:v ") + c.codec : "") +
                                        " " + Quote(clips + "/" + c.name);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // A phone's clip, turned by its display matrix: ffmpeg's MP4 with the
        // track header's matrix set, as av_display_rotation_set makes it for
        // a counter-clockwise angle (16.16 fixed point, the last term 2.30).
        const std::string plain = clips + "/plain.mp4";
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=176x144:r=15 -frames:v 3 "
                                 "-c:v mpeg4 -q:v 2 " + Quote(plain);
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::string bytes = tool_support::FileBytes(plain);
        const struct {
            const char *name;
            int32_t matrix[9];
        } turns[] = {
            {"turned90.mp4", {0, -0x10000, 0, 0x10000, 0, 0, 0, 0, 0x40000000}},
            {"turned270.mp4", {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000}},
            {"turned180.mp4", {-0x10000, 0, 0, 0, -0x10000, 0, 0, 0, 0x40000000}},
        };
        for (const auto &t : turns) {
            std::string turned = bytes;
            // The matrix lies 44 bytes past the tag of a version-0 tkhd box.
            const size_t at = turned.find("tkhd") + 44;
            ASSERT_LT(at + 36, turned.size());
            for (int i = 0; i < 9; ++i) {
                for (int b = 0; b < 4; ++b) {
                    turned[at + 4 * i + b] = static_cast<char>(static_cast<uint32_t>(t.matrix[i]) >> (24 - 8 * b));
                }
            }
            std::ofstream(clips + "/" + t.name, std::ios::binary).write(turned.data(), static_cast<long>(turned.size()));
        }
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + Quote(clips)).c_str()); }

    void SetUp() override {
        ScratchTest::SetUp();
        for (const auto &c : kClips) {
            ASSERT_EQ(symlink((clips + "/" + c.name).c_str(), (directory + "/" + c.name).c_str()), 0);
        }
        for (const char *name : {"turned90.mp4", "turned270.mp4", "turned180.mp4"}) {
            ASSERT_EQ(symlink((clips + "/" + name).c_str(), (directory + "/" + name).c_str()), 0);
        }
    }

    Result Shell(const std::string &command) { return RunProgram("sh", "-c " + Quote(command), directory); }

    // ffprobe's fields of a file's video stream and container, counted.
    std::map<std::string, std::string> Probe(const std::string &name) {
        const Result r = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                               "stream=width,height,r_frame_rate,nb_frames,nb_read_frames,duration:format=format_name "
                               "-of default=noprint_wrappers=1 " +
                               Quote(name));
        return tool_support::KeyValueLines(r.output);
    }

    // The mean luma of every decoded picture, by ffmpeg's signalstats.
    std::vector<double> MeanLuma(const std::string &name) {
        const Result r = Shell("ffprobe -v error -f lavfi -i " + Quote("movie=" + name + ",signalstats") +
                               " -show_entries frame_tags=lavfi.signalstats.YAVG -of csv=p=0");
        std::vector<double> means;
        std::istringstream in(r.output);
        for (double v; in >> v;) {
            means.push_back(v);
        }
        return means;
    }

    static std::string clips;
};

std::string HostHabitsTest::clips;

// One command line: its exit, words its messages must hold (and must not),
// and ffprobe's fields of its output when it writes one.
struct Line {
    const char *name;
    std::string command;  // for the shell, in the scratch folder; Q is the host
    int exit;
    std::vector<std::string> told, notTold;
    const char *output;  // probed when not null
    std::map<std::string, std::string> probed;
};

std::string Expand(std::string command) {
    for (size_t at; (at = command.find("Q ")) != std::string::npos && (at == 0 || command[at - 1] == ' ' ||
                                                                        command[at - 1] == '|');) {
        command.replace(at, 1, kHost);
    }
    return command;
}

TEST_F(HostHabitsTest, CommandLinesAsFfmpegUsersWriteThem) {
    const Line lines[] = {
        // Words ffmpeg's users type, each meaning what it means there.
        {"hide_banner", "Q -hide_banner -nostdin -i cif.y4m -y -o out.avi", 0, {"out.avi: 3 frames"}, {"usage:"},
         "out.avi", {{"nb_read_frames", "3"}, {"width", "352"}}},
        {"threads", "Q -threads 4 -i cif.y4m -y -o out.avi", 0, {"out.avi: 3 frames"}, {}, "out.avi",
         {{"nb_read_frames", "3"}}},
        {"size", "Q -i cif.y4m -s qcif -y -o out.avi", 0, {}, {}, "out.avi", {{"width", "176"}, {"height", "144"}}},
        {"rate", "Q -i ramp.y4m -r 5 -y -o out.avi", 0, {}, {}, "out.avi",
         {{"r_frame_rate", "5/1"}, {"nb_read_frames", "15"}}},
        {"bit_rate", "Q -i ramp.y4m -b:v 64k -y -o out.avi", 0, {"(target 64)"}, {}, "out.avi", {}},
        {"rate_k", "Q -i ramp.y4m --rate 48k -y -o out.avi", 0, {"(target 48)"}, {}, "out.avi", {}},
        {"an", "Q -i cif.y4m -an -y -o out.avi", 0, {"out.avi: 3 frames"}, {}, "out.avi", {}},
        // The sound is kept, and the summary says how, unless -an drops it.
        {"sound_kept", "Q -i sound.mkv -y -o out.avi", 0, {"audio: ", " coded from flac"}, {"not kept"}, "out.avi",
         {{"nb_read_frames", "15"}}},
        {"sound_an", "Q -i sound.mkv -an -y -o out.avi", 0, {}, {"sound", "audio"}, nullptr, {}},
        {"loglevel", "Q -loglevel error -i cif.y4m -y -o out.avi", 0, {}, {"frames,"}, "out.avi", {}},
        {"container", "Q -i cif.y4m -f matroska -y -o e9", 0, {}, {}, "e9", {{"format_name", "matroska,webm"}}},
        {"input_format", "cp cif.y4m clip.dat && Q -f yuv4mpegpipe -i clip.dat -y -o out.avi", 0, {}, {}, "out.avi",
         {{"nb_read_frames", "3"}}},
        {"never", "Q -i cif.y4m -y -o out.avi && Q -i cif.y4m -n -o out.avi", 1, {"already exists"}, {}, nullptr, {}},
        // Each word whole: never a cluster of letters that means another.
        {"vn", "Q -vn -i cif.y4m -o out.avi", 2, {"unknown option '-vn'"}, {}, nullptr, {}},
        {"yq", "Q -yq 5 -i cif.y4m -o out.avi", 2, {"unknown option '-yq'"}, {}, nullptr, {}},
        {"audio_codec", "Q -i cif.y4m -c:a aac -o out.avi", 2, {"unknown option '-c:a'"}, {}, nullptr, {}},
        {"long_value", "Q --quiet=yes -o out.avi", 2, {"option --quiet takes no value"}, {}, nullptr, {}},
        // Outputs whose names or pipes must not mislead.
        {"no_extension", "Q -i cif.y4m -y -o e9", 1, {"cannot tell a container from the name 'e9'", "-f avi"}, {},
         nullptr, {}},
        {"pipe", "Q -i ramp.y4m --frames 12 -y -o - > piped.avi", 0, {}, {}, "piped.avi",
         {{"nb_frames", "12"}, {"nb_read_frames", "12"}, {"duration", "1.200000"}}},
        {"pipe_by_name", "mkfifo fifo && (timeout 60 Q -i ramp.y4m --frames 12 -y -o fifo &) && timeout 60 cat fifo > piped.avi", 0, {}, {},
         "piped.avi", {{"nb_frames", "12"}, {"nb_read_frames", "12"}, {"duration", "1.200000"}}},
        {"pipe_unknown_length", "cat ramp.y4m | Q -i - -y -o - > piped.avi", 0, {}, {}, "piped.avi",
         {{"nb_frames", "N/A"}, {"nb_read_frames", "30"}}},
        {"plot_name", "Q --codec tmsl --rate 32 --fps 15 --frames 3 --log l.csv -y -o l.avi && Q plot l.csv -o x.jpg",
         2, {"name it .png ('x.jpg')"}, {}, nullptr, {}},
        {"plot_option_name", "Q --frames 3 --plot x.jpg -y -o out.avi", 2, {"--plot writes a PNG picture"}, {}, nullptr,
         {}},
        {"preview_name", "Q --frames 3 --preview x.jpg -y -o out.avi", 2, {"--preview writes a PNG picture"}, {},
         nullptr, {}},
        // A file limit that the stream fits under (10 KB) and the preview of
        // a noisy picture (68 KB) does not: the preview fails, and nothing of
        // it is left.
        {"preview_cut", "trap '' XFSZ; ulimit -f 40; Q -i noisy.y4m -q 29 --source bgr24 --preview p.png -y -o out.avi; "
                        "s=$?; test ! -e p.png && exit $s",
         1, {"cannot write the preview 'p.png'"}, {}, nullptr, {}},
        // A 60 fps input: H.263 pictures come at most 29.97 a second.
        {"fast_input", "Q -i fast.y4m -y -o out.avi", 0, {"converted to 29.97 fps"}, {}, "out.avi",
         {{"r_frame_rate", "30000/1001"}, {"nb_read_frames", "30"}}},
        {"fast_rate", "Q -i fast.y4m -r 60 -y -o out.avi", 2, {"--fps takes at most 29.97"}, {}, nullptr, {}},
        // The modes and targets say what they do.
        {"out_of_reach", "Q --rate 2000 --fps 15 --frames 30 -y -o out.avi", 0,
         {"missed its target 2000", "out of reach", "pictures at the finest quantiser"}, {}, nullptr, {}},
        {"within_reach", "Q --rate 64 --fps 15 --frames 30 -y -o out.avi", 0, {}, {"out of reach"}, nullptr, {}},
        {"changed_only_moving", "Q --codec tmsl --changed-only --rate 64 --fps 15 --frames 40 -y -o out.avi", 0,
         {"--changed-only codes every frame that changed, and 30 of the first 30 did"}, {}, nullptr, {}},
        {"changed_only_still", "Q -i still.y4m --codec tmsl --changed-only --rate 64 -y -o out.avi", 0, {},
         {"--changed-only codes every frame"}, nullptr, {}},
        // The source format follows the input's pixels; --source chooses.
        {"source_420", "Q -i cif.y4m -y -o out.avi", 0, {"352x288 yv12 -> h263"}, {}, nullptr, {}},
        {"source_packed_422", "Q -i yuyv.nut -y -o out.avi", 0, {"176x144 yuy2 -> h263"}, {}, nullptr, {}},
        {"source_planar_422", "Q -i planar422.nut -y -o out.avi", 0, {"176x144 yuy2 -> h263"}, {}, nullptr, {}},
        {"source_rgb", "Q -i rgb.nut -y -o out.avi", 0, {"176x144 bgr24 -> h263"}, {}, nullptr, {}},
        {"source_palettised", "Q -i pal.nut -y -o out.avi", 0, {"176x144 pal8 -> h263"}, {}, nullptr, {}},
        {"source_pattern", "Q --frames 3 -y -o out.avi", 0, {"176x144 bgr24 -> h263"}, {}, nullptr, {}},
        {"source_given", "Q -i cif.y4m --source rgb565 -y -o out.avi", 0, {"352x288 rgb565 -> h263"}, {}, nullptr, {}},
    };
    for (const Line &line : lines) {
        SCOPED_TRACE(line.name);
        const Result r = Shell(Expand(line.command));
        EXPECT_EQ(r.exit, line.exit) << r.output;
        for (const std::string &word : line.told) {
            EXPECT_NE(r.output.find(word), std::string::npos) << word << "\n" << r.output;
        }
        for (const std::string &word : line.notTold) {
            EXPECT_EQ(r.output.find(word), std::string::npos) << word << "\n" << r.output;
        }
        if (line.exit == 2) {
            EXPECT_EQ(Shell("test -e out.avi").exit, 1) << "a refused command line wrote its output";
        }
        if (line.output != nullptr) {
            const auto probe = Probe(line.output);
            for (const auto &field : line.probed) {
                EXPECT_EQ(probe.count(field.first) ? probe.at(field.first) : "(none)", field.second) << field.first;
            }
        }
        Shell("rm -f out.avi e9 piped.avi p.png l.avi l.csv");
    }
}

// -ss, -t and -to cut the input at its very frames: the pictures whose times
// lie in [start, end), told by the ramp's levels, as many as ffmpeg's own cut
// gives.
TEST_F(HostHabitsTest, TimeRangesCutTheInputAtItsFrames) {
    const struct {
        const char *range;
        int first, count;  // input frames
    } cases[] = {
        {"-ss 1 -t 1", 10, 10},
        {"-ss 0.5 -to 1.5", 5, 10},
        {"-ss 00:00:02.2", 22, 8},
        {"-t 0.35", 0, 4},
        {"-to 2.95", 0, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        const Result r = Shell(kHost + " -i ramp.y4m " + c.range + " -q 4 --source yv12 -y -o cut.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        const Result theirs = Shell("ffmpeg -nostdin -v error " + std::string(c.range) +
                                    " -i ramp.y4m -f framecrc - | grep -c '^0,'");
        EXPECT_EQ(std::atoi(theirs.output.c_str()), c.count) << theirs.output;
        const std::vector<double> means = MeanLuma("cut.avi");
        ASSERT_EQ(means.size(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            // Quantiser 4 codes a flat picture within a level or two.
            EXPECT_NEAR(means[i], 16 + 6 * (c.first + i), 2.0) << "output frame " << i;
        }
    }
}

// A palettised input goes to the library as it is, its own palette and
// indices: as close to the source as the RGB route, where the host's colour
// cube of 8 x 8 x 4 levels loses the shades between (22 dB here).
TEST_F(HostHabitsTest, PalettisedInputKeepsItsPalette) {
    auto psnr = [&](const std::string &arguments) {
        EXPECT_EQ(Shell(kHost + " -i shades.nut -q 4 " + arguments + " -y -o out.avi").exit, 0);
        const Result r = Shell("ffmpeg -nostdin -hide_banner -nostats -i out.avi -i shades.nut -lavfi "
                               "'[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -f null - 2>&1 | "
                               "grep -o 'average:[0-9.]*' | cut -d: -f2");
        return std::atof(r.output.c_str());
    };
    const double own = psnr(""), rgb = psnr("--source bgr24");
    ASSERT_GT(rgb, 40);
    EXPECT_GT(own, rgb - 0.5) << own << " against " << rgb;
}

// A clip whose display matrix turns it comes out as ffmpeg shows it: the
// pictures turned, the coded size that of the turned shape; with
// --no-autorotate as stored, as ffmpeg's -noautorotate decodes it.
TEST_F(HostHabitsTest, TurnedClipsComeOutAsFfmpegShowsThem) {
    const struct {
        const char *clip;
        const char *option;
        const char *ffmpegOption;
        int width, height;
    } cases[] = {
        {"turned90.mp4", "", "", 144, 176},
        {"turned270.mp4", "", "", 144, 176},
        {"turned180.mp4", "", "", 176, 144},
        {"turned90.mp4", "--no-autorotate", "-noautorotate", 176, 144},
        {"turned270.mp4", "-noautorotate", "-noautorotate", 176, 144},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.option);
        const Result r = Shell(kHost + " -i " + c.clip + " " + c.option + " -q 4 -y -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        // The turn is told, and only when made.
        EXPECT_EQ(r.output.find("is shown turned") != std::string::npos, *c.option == '\0') << r.output;
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i out.avi -frames:v 1 ours.png && ffmpeg -nostdin -v error -y " +
                        std::string(c.ffmpegOption) + " -i " + c.clip + " -frames:v 1 theirs.png")
                      .exit,
                  0);
        const tool_support::RgbPicture ours = tool_support::ReadPicture(directory + "/ours.png");
        const tool_support::RgbPicture theirs = tool_support::ReadPicture(directory + "/theirs.png");
        ASSERT_EQ(ours.width, c.width);
        ASSERT_EQ(ours.height, c.height);
        ASSERT_EQ(theirs.width, c.width);
        ASSERT_EQ(theirs.height, c.height);
        double sum = 0;
        for (size_t i = 0; i < ours.rgb.size(); ++i) {
            const double e = static_cast<double>(ours.rgb[i]) - theirs.rgb[i];
            sum += e * e;
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 * ours.rgb.size() / std::max(sum, 1e-9));
        // The same picture through H.263 at quantiser 4.
        EXPECT_GT(psnr, 28) << psnr;
    }
}

} // namespace
