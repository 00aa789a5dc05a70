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
    // The program name goes first because a real argv has it at index 0. The split knows no
    // quotes, so a line cannot carry an argument that is empty or has a space in it, and an empty
    // line parses as the program name alone.
    std::vector<std::string> words = {"qelenc"};
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    std::vector<char *> argv;
    // Pointers are taken in a second loop, once `words` has stopped growing. Taken during the
    // first loop they could dangle, since push_back may move the strings, and a short string keeps
    // its characters inside the object.
    for (std::string &w : words) {
        argv.push_back(&w[0]);
    }
    // As in main, argv ends with a null pointer that the count leaves out: two words after the
    // program name give a count of 3 and four entries here.
    argv.push_back(nullptr);
    // `words` dies when this returns, yet the tests read the Options afterwards, so whatever the
    // parser keeps of the text has to be its own copy rather than a pointer into argv.
    return qelenc_tool::ParseOptions(static_cast<int>(words.size()), argv.data(), o);
}

TEST(Options, EachOptionReachesItsSetting) {
    Options o;
    // ASSERT rather than EXPECT: if the line is refused, the settings below would be checked on an
    // Options that was only partly filled. The adjacent literals join into one line, so the space
    // after `--layout` is what separates it from its value.
    ASSERT_EQ(Parse("-i in.y4m -o out.mkv --size 352x288 --source yv12 --codec tmsl --rate 32,64,128 --layout "
                    "ordinary --fps 12.5 --pairs --keyint 30 --frames 90 --preview p.png --stats --log l.csv --plot "
                    "r.png --quiet --preset slow --profile baseline --codec-opts me=2:flag=1 -y",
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
    // 12.5 is held as the exact fraction 25/2, not as a rounded floating-point number.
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
    // A null first argument stands for an unset variable. The parts are joined with colons in the
    // order preset, profile, then the --codec-opts text, which itself holds two pairs here.
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, o), "preset=slow:profile=baseline:me=2:flag=1");
    // The variable's text comes first, so the later keys win.
    EXPECT_EQ(qelenc_tool::JoinCodecOptions("me=1", o), "me=1:preset=slow:profile=baseline:me=2:flag=1");
    // The ordinary layout hands level 0 no rate of its own.
    EXPECT_EQ(qelenc_tool::LibraryRates(o), (std::vector<int>{0, 64, 128}));
}

// The user's variable first, then the preset, then --codec-opts: the
// module takes the later of two equal keys, so the command line wins.
TEST(Options, CodecOptionsJoinTheUsersVariable) {
    // A null variable and an empty one must give the same result, and no stray colon may appear
    // when either side has nothing to add.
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
        // A fresh Options for each row, so that a preset read by one row cannot show up in the
        // joined text of the next.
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
    // A numerator of 0 marks a rate the user did not give; it cannot be mistaken for a real one,
    // because `--fps 0` is refused. A quantiser of 0 below is likewise the value left when no
    // option sets it.
    EXPECT_EQ(o.fps.num, 0);
    EXPECT_TRUE(o.h263);
    EXPECT_EQ(o.quantiser, 0);
    EXPECT_EQ(o.overwrite, qelenc_tool::Overwrite::Ask);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, o), "");
    Options n;
    // No input is named here, nor in the next two lines, and parsing still answers -1: a missing
    // input is not refused at this stage.
    ASSERT_EQ(Parse("-n --preset fast", &n), -1);
    EXPECT_EQ(n.overwrite, qelenc_tool::Overwrite::Never);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, n), "preset=fast");
    Options k;
    ASSERT_EQ(Parse("--codec-opts a=1", &k), -1);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, k), "a=1");
    Options p;
    ASSERT_EQ(Parse("--profile advanced", &p), -1);
    EXPECT_EQ(qelenc_tool::JoinCodecOptions(nullptr, p), "profile=advanced");
}

TEST(Options, FrameRatesAsUsersWriteThem) {
    // `num` and `den` count only where `reads` is true. Accepted rates run from 1 to 1000, so 0.5
    // and 1001 fall just outside. Fractions come out reduced (50/2 as 25/1), and 29.97 becomes
    // 30000/1001 rather than 2997/100.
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
    // Most rows break one rule each. 170 is no multiple of 16, while 368 and 304 are (23 and 19
    // times 16) but exceed 352x288. Thirteen rates are one more than the twelve accepted below,
    // and a list of rates without `--codec tmsl` is refused. Some rows join options that are valid
    // alone, such as `-y -n`.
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
        "--profile annexf",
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
        // The capture must be ended before the next one starts. The check on the exit code is
        // therefore an EXPECT: an ASSERT would leave the test with stderr still captured.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Parse(line, &o), qelenc_tool::kExitUsage);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    }
    // Near neighbours of the refused rows, which show that those fail for the intended reason:
    // `--intra-only` and `--changed-only` pass one at a time with tmsl, and a capital X also
    // separates width from height.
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
    // The verbosity is kept outside Options, so a new Options does not reset it. Without this line
    // the level from `-v error` could carry over into later tests in the same process.
    qelenc_tool::SetVerbosity(qelenc_tool::Verbosity::Info);
}

// A refused option is named whole, as the user wrote it: a word is never
// read as a cluster of letters that would mean something else.
TEST(Options, TheRefusedOptionIsNamedWhole) {
    // `named` is only a part of the expected message, looked up with find, so the wording around
    // it may change freely.
    const struct {
        const char *line;
        const char *named;
    } cases[] = {
        {"--bogus", "unknown option '--bogus'"},
        {"--bogus=3", "unknown option '--bogus=3'"},
        {"-z", "unknown option '-z'"},
        {"-yz", "unknown option '-yz'"},
        {"-vn", "unknown option '-vn'"},        // not -v n
        {"-yq 5", "unknown option '-yq'"},      // not -y -q 5
        {"-q5", "unknown option '-q5'"},
        {"-ofile.avi", "unknown option '-ofile.avi'"},
        {"-c:a aac", "unknown option '-c:a'"},
        {"-o", "option -o needs a value"},
        {"--size", "option --size needs a value"},
        {"-threads", "option -threads needs a value"},
        {"--quiet=1", "option --quiet takes no value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Options o;
        testing::internal::CaptureStderr();
        // The result is stored and the capture ended before anything is checked, so a failed check
        // can print the captured text.
        const int exit = Parse(c.line, &o);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit, qelenc_tool::kExitUsage);
        EXPECT_NE(told.find(c.named), std::string::npos) << told;
    }
}

// ffmpeg's spellings set what the host's own options set; rates in ffmpeg's
// units (-b:v in bit/s with k and M) come out in kbit/s.
TEST(Options, FfmpegSpellingsMeanTheSame) {
    Options o;
    // The place of -f matters: before -i it names the input's format, after it the output's, which
    // is how `out` can do without an extension.
    ASSERT_EQ(Parse("-hide_banner -loglevel warning -f yuv4mpegpipe -i in.y4m -an -ss 1.5 -t 2 -r 12.5 -s cif -threads 4 "
                    "-b:v 128k -f matroska -y -o out",
                    &o),
              -1);
    EXPECT_EQ(o.input, "in.y4m");
    EXPECT_EQ(o.inputFormat, "yuv4mpegpipe");
    EXPECT_EQ(o.outputFormat, "matroska");
    EXPECT_FALSE(o.audio);
    // Times are in microseconds. -t is a length, so the end is start plus length: 1.5 s + 2 s =
    // 3500000.
    EXPECT_EQ(o.cut.startUs, 1500000);
    EXPECT_EQ(o.cut.endUs, 3500000);
    EXPECT_EQ(o.fps.num, 25);
    EXPECT_EQ(o.fps.den, 2);
    EXPECT_TRUE(o.sizeGiven);
    EXPECT_EQ(o.width, 352);
    EXPECT_EQ(o.height, 288);
    EXPECT_EQ(o.threads, 4);
    EXPECT_EQ(o.rates, (std::vector<int>{128}));
    EXPECT_EQ(o.overwrite, qelenc_tool::Overwrite::Always);
    EXPECT_EQ(o.verbosity, qelenc_tool::Verbosity::Warning);
    qelenc_tool::SetVerbosity(qelenc_tool::Verbosity::Info);

    // Fields a row does not set are expected at their defaults: no rates, quantiser 0, kNoTime.
    // -to is a position, not a length, so `-ss 00:01:02.5 -to 00:01:04` ends at 64000000. A bare
    // number means bit/s to -b:v but kbit/s to --rate, so 64000 and 64k both give 64.
    const struct {
        const char *line;
        std::vector<int> rates;
        int quantiser;
        int64_t start, end;
    } cases[] = {
        {"-b:v 64000", {64}, 0, qelenc_tool::kNoTime, qelenc_tool::kNoTime},
        {"-b:v 1.5M", {1500}, 0, qelenc_tool::kNoTime, qelenc_tool::kNoTime},
        {"--rate 64k", {64}, 0, qelenc_tool::kNoTime, qelenc_tool::kNoTime},
        {"--codec tmsl --rate 32k,64,128K", {32, 64, 128}, 0, qelenc_tool::kNoTime, qelenc_tool::kNoTime},
        {"-q:v 5", {}, 5, qelenc_tool::kNoTime, qelenc_tool::kNoTime},
        {"-qscale:v 12", {}, 12, qelenc_tool::kNoTime, qelenc_tool::kNoTime},
        {"-ss 00:01:02.5 -to 00:01:04", {}, 0, 62500000, 64000000},
        {"-to 2", {}, 0, qelenc_tool::kNoTime, 2000000},
        {"-ss 500ms", {}, 0, 500000, qelenc_tool::kNoTime},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Options r;
        ASSERT_EQ(Parse(c.line, &r), -1);
        EXPECT_EQ(r.rates, c.rates);
        EXPECT_EQ(r.quantiser, c.quantiser);
        EXPECT_EQ(r.cut.startUs, c.start);
        EXPECT_EQ(r.cut.endUs, c.end);
    }

    // -n and -nostdin: an existing output is never replaced, nor asked for.
    for (const char *line : {"-n", "-nostdin"}) {
        Options n;
        ASSERT_EQ(Parse(line, &n), -1);
        EXPECT_EQ(n.overwrite, qelenc_tool::Overwrite::Never) << line;
    }
    // --threads and ffmpeg's -threads are one option; 0 is ffmpeg's
    // "automatic", the default of every core.
    for (const char *line : {"--threads 3", "--threads=3", "-threads 3"}) {
        Options t;
        ASSERT_EQ(Parse(line, &t), -1) << line;
        EXPECT_EQ(t.threads, 3) << line;
    }
    // The 0 is stored as it stands, not replaced by a number of cores. --start takes a whole
    // number and has its own field and flag, apart from the cut times of -ss.
    Options automatic;
    ASSERT_EQ(Parse("-threads 0 --start 40", &automatic), -1);
    EXPECT_EQ(automatic.threads, 0);
    EXPECT_EQ(automatic.start, 40);
    EXPECT_TRUE(automatic.startGiven);
    // 500 bit/s is less than 1 kbit/s, and 3M would be 3000 kbit/s, above the 2148 already refused
    // for --rate. -t and -to both set the end, so they exclude each other, and a cut must end
    // after it starts. `-r 30` is refused although ParseFrameRate reads rates up to 1000: the
    // command line applies a tighter limit of its own.
    const char *refused[] = {"-b:v 500", "-b:v 3M", "-b:v 12x", "-t 1 -to 2", "-ss 3 -to 2", "-t 0",
                             "-ss soon", "-r 30", "-r 60", "-s 100x100", "-f nosuchdemuxer -i a", "-threads many",
                             "--threads 257", "--threads -1", "--start -1", "--start x"};
    for (const char *line : refused) {
        SCOPED_TRACE(line);
        Options r;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Parse(line, &r), qelenc_tool::kExitUsage);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
