// The host's command line: what each option sets, and what is refused
// before any file is opened.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "options.h"

namespace {

using qelenc_tool::Options;

// Parses a command line written as words split at spaces; the exit code,
// or -1 to go on.
int Parse(const std::string &line, Options *o) {
    std::vector<std::string> words = {"qelenc"};
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    return qelenc_tool::ParseOptions(static_cast<int>(words.size()), argv.data(), o);
}

TEST(Options, EachOptionReachesItsSetting) {
    Options o;
    ASSERT_EQ(Parse("-i in.y4m -o out.mkv --size 352x288 --source yv12 --codec tmsl --rate 32,64,128 --layout "
                    "ordinary --fps 12.5 --pairs --keyint 30 --frames 90 --preview p.png --stats --log l.csv --plot "
                    "r.png --quiet --preset slow --codec-opts me=2:flag=1 -y",
                    &o),
              -1);
    EXPECT_EQ(o.input, "in.y4m");
    EXPECT_EQ(o.output, "out.mkv");
    EXPECT_TRUE(o.sizeGiven);
    EXPECT_EQ(o.width, 352);
    EXPECT_EQ(o.height, 288);
    EXPECT_EQ(o.source, qelenc_tool::SourceFormat::Yv12);
    EXPECT_FALSE(o.h263);
    EXPECT_EQ(o.rates, (std::vector<int>{32, 64, 128}));
    EXPECT_EQ(o.layout, qelenc_tool::Layout::Ordinary);
    EXPECT_EQ(o.fps.num, 25);
    EXPECT_EQ(o.fps.den, 2);
    EXPECT_TRUE(o.pairs);
    EXPECT_EQ(o.keyint, 30);
    EXPECT_EQ(o.frames, 90);
    EXPECT_EQ(o.preview, "p.png");
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.log, "l.csv");
    EXPECT_EQ(o.plot, "r.png");
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.overwrite, qelenc_tool::Overwrite::Always);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, o), "preset=slow:me=2:flag=1");
    // The ordinary layout hands level 0 no rate of its own.
    EXPECT_EQ(qelenc_tool::LibraryRates(o), (std::vector<int>{0, 64, 128}));
}

// The user's variable first, then the preset, then --codec-opts: the
// module takes the later of two equal keys, so the command line wins.
TEST(Options, CodecOptionsJoinTheUsersVariable) {
    const struct {
        const char *variable;
        const char *arguments;
        const char *joined;
    } cases[] = {
        {nullptr, "--preset slow --codec-opts me=2", "preset=slow:me=2"},
        {"preset=slow:trellis=0", "--preset fast", "preset=slow:trellis=0:preset=fast"},
        {"trellis=0", "--codec-opts trellis=1", "trellis=0:trellis=1"},
        {"mbd=rd", "", "mbd=rd"},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        Options o;
        ASSERT_EQ(Parse(c.arguments, &o), -1);
        EXPECT_EQ(qelenc_tool::JoinCodecOptions(c.variable, o), c.joined);
    }
}

TEST(Options, DefaultsAndBareInput) {
    Options o;
    ASSERT_EQ(Parse("clip.mp4", &o), -1);
    EXPECT_EQ(o.input, "clip.mp4");
    EXPECT_EQ(o.output, "out.avi");
    EXPECT_FALSE(o.sizeGiven);
    EXPECT_EQ(o.fps.num, 0);
    EXPECT_TRUE(o.h263);
    EXPECT_EQ(o.quantiser, 0);
    EXPECT_EQ(o.overwrite, qelenc_tool::Overwrite::Ask);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, o), "");
    Options n;
    ASSERT_EQ(Parse("-n --preset fast", &n), -1);
    EXPECT_EQ(n.overwrite, qelenc_tool::Overwrite::Never);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, n), "preset=fast");
    Options k;
    ASSERT_EQ(Parse("--codec-opts a=1", &k), -1);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, k), "a=1");
}

TEST(Options, FrameRatesAsUsersWriteThem) {
    const struct {
        const char *text;
        bool reads;
        int num, den;
    } cases[] = {
        {"15", true, 15, 1},           {"12.5", true, 25, 2},         {"29.97", true, 30000, 1001},
        {"23.976", true, 24000, 1001}, {"59.94", true, 60000, 1001},  {"30000/1001", true, 30000, 1001},
        {"50/2", true, 25, 1},         {"1", true, 1, 1},             {"1000", true, 1000, 1},
        {"29.5", true, 59, 2},         {"0", false, 0, 0},            {"0.5", false, 0, 0},
        {"1001", false, 0, 0},         {"15x", false, 0, 0},          {"/2", false, 0, 0},
        {"30/0", false, 0, 0},         {"30/", false, 0, 0},          {"-15", false, 0, 0},
        {"nan", false, 0, 0},          {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        AVRational rate{0, 1};
        ASSERT_EQ(qelenc_tool::ParseFrameRate(c.text, &rate), c.reads);
        if (c.reads) {
            EXPECT_EQ(rate.num, c.num);
            EXPECT_EQ(rate.den, c.den);
        }
    }
}

TEST(Options, RefusedCommandLinesExitWithTheUsageCode) {
    const char *refused[] = {
        "--size 170x144",
        "--size 368x288",
        "--size 352x304",
        "--size 0x0",
        "--size 176",
        "--source rgb32",
        "--codec mpeg4",
        "-q 3",
        "-q 30",
        "--bits 0",
        "--bits 30000",
        "--rate 0",
        "--rate 2148",
        "--codec tmsl --rate 64,",
        "--codec tmsl --rate 1,2,3,4,5,6,7,8,9,10,11,12,13",
        "--rate 32,64",
        "--codec tmsl --rate 64 --layout base",
        "--layout fancy",
        "--rate 64 --bits 3000",
        "-q 8 --rate 64",
        "--intra-only -q 8",
        "--codec tmsl --intra-only --changed-only --rate 64",
        "--intra-only --rate 64",
        "--changed-only --rate 64",
        "--fps 0",
        "--keyint 0",
        "--frames 0",
        "--preset turbo",
        "--codec-opts novalue",
        "--codec-opts =1",
        "--codec-opts a=1:",
        "-v loud",
        "-y -n",
        "a.mp4 b.mp4",
        "-i a.mp4 b.mp4",
        "--bogus",
        "-z",
        "-o",
    };
    for (const char *line : refused) {
        SCOPED_TRACE(line);
        Options o;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Parse(line, &o), qelenc_tool::kExitUsage);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    }
    const char *accepted[] = {
        "--codec tmsl --intra-only --rate 64",
        "--codec tmsl --changed-only --rate 64",
        "--codec tmsl --rate 1,2,3,4,5,6,7,8,9,10,11,12",
        "--size 16x16",
        "--size 352X288",
        "-v error",
    };
    for (const char *line : accepted) {
        SCOPED_TRACE(line);
        Options o;
        EXPECT_EQ(Parse(line, &o), -1);
    }
    qelenc_tool::SetVerbosity(qelenc_tool::Verbosity::Info);
}

// A refused option is named as the user wrote it, never by the program's
// name (an unknown letter inside a cluster of short options included).
TEST(Options, TheRefusedOptionIsNamed) {
    const struct {
        const char *line;
        const char *named;
    } cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"--bogus=3", "unknown option --bogus"},
        {"-z", "unknown option -z"},
        {"-yz", "unknown option -z"},
        {"-o", "option -o needs a value"},
        {"--size", "option --size needs a value"},
        {"--quiet=1", "option --quiet takes no value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Options o;
        testing::internal::CaptureStderr();
        const int exit = Parse(c.line, &o);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit, qelenc_tool::kExitUsage);
        EXPECT_NE(told.find(c.named), std::string::npos) << told;
        EXPECT_EQ(told.find("unknown option qelenc"), std::string::npos) << told;
    }
}

} // namespace
