/*
 * Turns the command line of an encoding run into a checked Options. ParseOptions walks the tokens,
 * finds the row of each one in a table and calls its handler, which writes into Options or, for
 * what depends on other options, into a ParseState. Once the tokens are used up it resolves that
 * state into the overwrite mode and the end of the cut, then tests the options against each other.
 * Handlers and checks share one code: -1 goes on, anything from 0 up ends the run with that exit
 * code. The last functions derive the level rates and the codec option text from the finished
 * Options.
 */
#include "options.h"

#include <qelenc/codec_module.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "frame_rate.h"

namespace qelenc_tool {

namespace {

// The refusal messages and the help write most of these limits out as digits, so a changed limit
// has to be changed in those texts as well.
constexpr int kLargestRate = QELENC_LARGEST_RATE_KBPS;
constexpr int kLargestBits = 29999;
constexpr int kLargestKeyint = 1000000, kLargestFrameCount = 100000000, kLargestThreads = 256;
// The bounds of ParseFrameRate itself. SetFps adds the tighter one of kHighestStreamFps, so other
// callers may read rates up to 1000.
constexpr double kLowestFps = 1, kHighestFps = 1000;

#if defined(_WIN32)
constexpr const char *kStopKeys = "Ctrl-C";
#else
// Fills the one %s at the end of the help text.
constexpr const char *kStopKeys = "Ctrl-C (SIGINT) or SIGTERM";
#endif

// Reads number, letter, number from a stream. The eof test demands that the second number ran to
// the very end, so "176x144" passes while "176x144p" and "176x" fail. Signs and zero get through
// here ("-16x16"); CheckCombination turns them away. The outputs may be half written on failure.
bool ParseSize(const std::string &text, int *width, int *height) {
    char x = 0;
    std::istringstream in(text);
    return static_cast<bool>(in >> *width >> x >> *height) && (x == 'x' || x == 'X') && in.eof();
}

// The whole text must be one decimal number from low to high. An empty text fails because strtol
// then leaves end at the start, and "12a" fails because end stops at the "a". On failure *value
// keeps what it had, so a handler may pass an Options field directly. Both bounds must fit an int,
// since the cast relies on them.
bool ParseInt(const char *text, long low, long high, int *value) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// "32,64,128" or "32k,64k": every item a rate of 1 to 2147 kbit/s, no empty item.
bool ParseRates(const std::string &text, std::vector<int> *rates) {
    // A later --rate replaces an earlier one instead of adding levels to it.
    rates->clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // After a trailing comma `from` equals the text's length, for which substr gives an empty
        // string rather than throwing. ParseInt then refuses it, so "64," fails just as "64,,128"
        // does.
        std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!item.empty() && (item.back() == 'k' || item.back() == 'K')) {
            item.pop_back();  // "64k": kbit/s, as a plain number is
        }
        int rate = 0;
        if (!ParseInt(item.c_str(), 1, kLargestRate, &rate)) {
            return false;
        }
        rates->push_back(rate);
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    // The loop adds at least one rate before it gets here, so only the upper limit is left to
    // test.
    return rates->size() <= QELENC_MAX_LEVELS;
}

// KEY=VALUE items separated by colons, none empty, no key empty.
bool ParseCodecOptions(const std::string &text) {
    // Checks the form alone: keys and values are not compared with any list. "a=1:b=2" passes, and
    // so does "a=", since a value may be empty. "a=1:" fails on the empty item after the last
    // colon, and "=1" fails on its empty key. A value cannot hold a colon, as the split comes
    // first, but it may hold further equals signs.
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        const std::string item = text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        const size_t equals = item.find('=');
        if (equals == std::string::npos || equals == 0) {
            return false;
        }
        if (colon == std::string::npos) {
            return true;
        }
        from = colon + 1;
    }
}

// "128k", "1.5M", "64000": a rate in bit/s with ffmpeg's suffixes (k, M),
// a plain number counting `plainUnit` bit/s; as whole kbit/s from 1 to 2147.
bool ParseBitRate(const std::string &text, double plainUnit, int *kbps) {
    // strtod stops at the first character that is not part of the number, which is where the
    // suffix is looked for. It also reads "inf" and "nan", hence the isfinite test.
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value) || value <= 0) {
        return false;
    }
    double unit = plainUnit;
    // A suffix replaces plainUnit instead of multiplying it. With plainUnit 1, "1.5M" gives 1.5 *
    // 1000000 / 1000 = 1500 and "64000" gives 64. A small "m" is no suffix and fails the end test
    // below.
    if (*end == 'k' || *end == 'K') {
        unit = 1000, ++end;
    } else if (*end == 'M') {
        unit = 1000000, ++end;
    }
    // Stays a double until the range is checked, because casting a value too large for an int is
    // undefined.
    const double rounded = std::round(value * unit / 1000);
    // The lower limit is tested before rounding: "999" would round to 1 kbit/s but is refused as
    // less than 1000 bit/s. The upper one is tested after it, so a fraction that rounds down to
    // the limit still passes.
    if (*end != '\0' || value * unit < 1000 || rounded > kLargestRate) {
        return false;
    }
    *kbps = static_cast<int>(rounded);
    return true;
}

// The state of one parse beyond the options themselves.
struct ParseState {
    // These flags only mean something together, so they wait here until ParseOptions has read
    // every token. That is what lets -y, -n and -nostdin come in any order.
    bool yes = false, no = false, noStdin = false;
    bool inputSeen = false;                      // -f names the input's demuxer before -i
    // kNoTime stands for "not given", which keeps an explicit time of 0 apart from an absent
    // option.
    int64_t duration = kNoTime, end = kNoTime;   // -t, -to
};

// One row per option: every name it goes by, whether it takes a value, and
// what it sets. A handler returns -1 to go on, else the exit code.
using Handler = int (*)(const std::string &value, Options *o, ParseState *state);
// Name slots a row leaves out are null, and FindOption skips them. With takesValue false the
// handler is called with an empty value.
struct OptionRow {
    const char *names[4];  // as the user writes them, whole
    bool takesValue;
    Handler set;
};

// Only the form is judged here. Multiples of 16 and the largest size are left to CheckCombination,
// which applies them to named sizes as well.
int SetSize(const std::string &value, Options *o, ParseState *) {
    // ffmpeg's names for sizes (qcif, cif) too.
    if (!ParseSize(value, &o->width, &o->height) && av_parse_video_size(&o->width, &o->height, value.c_str()) < 0) {
        return Refuse("the frame size takes WxH (176x144) or a name such as qcif: '" + value + "'");
    }
    // Without this flag CheckCombination skips the size tests, and width and height count as not
    // chosen.
    o->sizeGiven = true;
    return -1;
}

int SetCodec(const std::string &value, Options *o, ParseState *) {
    if (value != "h263" && value != "tmsl") {
        return Refuse("unknown codec '" + value + "' (h263 or tmsl)");
    }
    o->h263 = value == "h263";
    return -1;
}

int SetQuantiser(const std::string &value, Options *o, ParseState *) {
    // The smallest accepted value is 4, so 0 stays free to mean that no quantiser was given.
    if (!ParseInt(value.c_str(), kSmallestQuantiser, kLargestQuantiser, &o->quantiser)) {
        return Refuse("-q takes a quantiser from 4 to 29: '" + value + "'");
    }
    return -1;
}

int SetRate(const std::string &value, Options *o, ParseState *) {
    // ParseRates may leave some items in the list when it fails, which does no harm as the refusal
    // ends the parse.
    if (!ParseRates(value, &o->rates)) {
        return Refuse("--rate takes 1 to 12 rates in kbit/s (1 to 2147, 64 or 64k), separated by commas: '" + value +
                      "'");
    }
    return -1;
}

int SetBitRate(const std::string &value, Options *o, ParseState *) {
    int kbps = 0;
    // A plain number counts single bits per second here, unlike --rate, where it counts kbit/s:
    // "-b:v 64000" equals "--rate 64".
    if (!ParseBitRate(value, 1, &kbps)) {
        return Refuse("-b:v takes a rate in bit/s from 1k to 2147k (128k, 1.5M, 64000): '" + value + "'");
    }
    // Shares the field of --rate, so of the two options the later one wins and CheckCombination
    // sees a single mode.
    o->rates = {kbps};
    return -1;
}

int SetFps(const std::string &value, Options *o, ParseState *) {
    if (!ParseFrameRate(value, &o->fps)) {
        return Refuse("--fps takes a frame rate from 1 to 29.97 (15, 12.5, 30000/1001): '" + value + "'");
    }
    // ParseFrameRate lets rates up to 1000 through, so the stream's limit needs its own test.
    // Comparing fractions keeps it exact: "29.97" has become 30000/1001 and equals the limit,
    // while "30" lies above it.
    if (av_cmp_q(o->fps, kHighestStreamFps) > 0) {
        return Refuse("--fps takes at most 29.97 (30000/1001), H.263's picture clock: '" + value + "'");
    }
    return -1;
}

int SetVerbosityOption(const std::string &value, Options *o, ParseState *) {
    if (!ParseVerbosity(value, &o->verbosity)) {
        return Refuse("the log level takes quiet, error, warning or info (ffmpeg's panic, fatal, verbose, debug and "
                      "trace too): '" + value + "'");
    }
    // Applied as soon as it is read, so the level holds from this token on, even if a later option
    // is refused.
    SetVerbosity(o->verbosity);
    return -1;
}

// ffmpeg's time syntax: seconds ("12.5", "90s", "500ms") or [HH:]MM:SS[.m].
int ReadTime(const std::string &value, const char *name, int64_t *us) {
    // The last argument 1 makes av_parse_time read a duration in microseconds and not a calendar
    // date. Durations may carry a minus sign, which is why a negative result is refused
    // separately.
    if (av_parse_time(us, value.c_str(), 1) < 0 || *us < 0) {
        return Refuse(std::string(name) + " takes a time: seconds (12.5) or [HH:]MM:SS[.m]: '" + value + "'");
    }
    return -1;
}

// The same option sets one of two fields depending on its place. In "-f avi -i in -f mov" the
// first names the demuxer and the second the container. The demuxer is looked up at once; the
// container's name is only stored.
int SetFormat(const std::string &value, Options *o, ParseState *state) {
    if (state->inputSeen) {
        o->outputFormat = value;
    } else if (av_find_input_format(value.c_str()) == nullptr) {
        return Refuse("-f before -i names the input's format, and libavformat has no demuxer '" + value + "'");
    } else {
        o->inputFormat = value;
    }
    return -1;
}

// ParseOptions repeats these steps for an input given without -i; the two must stay alike, since
// both guard against a second input and both switch the meaning of -f.
int SetInput(const std::string &value, Options *o, ParseState *state) {
    if (!o->input.empty()) {
        return Refuse("one input at most");
    }
    o->input = value;
    state->inputSeen = true;
    return -1;
}

// `high` must fit an int, and `name` only serves the message. On a refusal *to keeps its old
// value.
int SetPositive(const std::string &value, const char *name, long high, int *to) {
    if (!ParseInt(value.c_str(), 1, high, to)) {
        return Refuse(std::string(name) + " takes a positive number: '" + value + "'");
    }
    return -1;
}

// The pictures are PNG files, and a name must not say otherwise.
int SetPng(const std::string &value, const char *name, std::string *to) {
    // Tested while parsing, so a wrong name stops the run before any frame is coded.
    if (!MayNamePng(value)) {
        return Refuse(std::string(name) + " writes a PNG picture: name it .png ('" + value + "')");
    }
    *to = value;
    return -1;
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// Handler. A new option takes a row here and a line in Usage; nothing ties the two together. Names
// must be unique across rows, as the first match wins.
const OptionRow kOptions[] = {
    {{"-i", "--input"}, true, SetInput},
    {{"-o", "--output"}, true, [](const std::string &v, Options *o, ParseState *) { o->output = v; return -1; }},
    {{"-y"}, false, [](const std::string &, Options *, ParseState *s) { s->yes = true; return -1; }},
    {{"-n"}, false, [](const std::string &, Options *, ParseState *s) { s->no = true; return -1; }},
    {{"--size", "-s"}, true, SetSize},
    {{"--source"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         if (!ParseSourceFormat(v, &o->source)) {
             return Refuse("unknown source format '" + v +
                           "' (bgr24, rgb555, rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy)");
         }
         // Bgr24 is also the field's default, so only this flag tells a chosen bgr24 from no
         // choice.
         o->sourceGiven = true;
         return -1;
     }},
    {{"--codec", "-c:v", "-vcodec"}, true, SetCodec},
    {{"-q", "--q", "-q:v", "-qscale:v"}, true, SetQuantiser},
    {{"--bits"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         // Starts at 1 while the default is -1, so CheckCombination can take any value from 0 up
         // as given.
         if (!ParseInt(v.c_str(), 1, kLargestBits, &o->bits)) {
             return Refuse("--bits takes 1 to 29999 bits per frame: '" + v + "'");
         }
         return -1;
     }},
    {{"--rate"}, true, SetRate},
    {{"-b:v", "-b"}, true, SetBitRate},
    {{"--layout"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         if (v != "base" && v != "ordinary") {
             return Refuse("unknown layout '" + v + "' (base or ordinary)");
         }
         // Recorded for "base" too, although that is the default: CheckCombination refuses
         // --layout without several rates whichever name was used.
         o->layoutGiven = true;
         o->layout = v == "base" ? Layout::Base : Layout::Ordinary;
         return -1;
     }},
    {{"--fps", "-r"}, true, SetFps},
    {{"--intra-only"}, false, [](const std::string &, Options *o, ParseState *) { o->intraOnly = true; return -1; }},
    {{"--changed-only"}, false, [](const std::string &, Options *o, ParseState *) { o->changedOnly = true; return -1; }},
    {{"--pairs"}, false, [](const std::string &, Options *o, ParseState *) { o->pairs = true; return -1; }},
    {{"--keyint", "-g"}, true,
     [](const std::string &v, Options *o, ParseState *) { return SetPositive(v, "--keyint", kLargestKeyint, &o->keyint); }},
    {{"--frames", "-frames:v", "-vframes"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         // Goes through an int because ParseInt fills one, while frames is a long. On a refusal
         // frames becomes 0, which is not used as the parse ends there.
         int n = 0;
         const int refused = SetPositive(v, "--frames", kLargestFrameCount, &n);
         o->frames = n;
         return refused;
     }},
    {{"-ss"}, true, [](const std::string &v, Options *o, ParseState *) { return ReadTime(v, "-ss", &o->cut.startUs); }},
    {{"-t"}, true, [](const std::string &v, Options *, ParseState *s) { return ReadTime(v, "-t", &s->duration); }},
    {{"-to"}, true, [](const std::string &v, Options *, ParseState *s) { return ReadTime(v, "-to", &s->end); }},
    {{"--no-autorotate", "-noautorotate"}, false,
     [](const std::string &, Options *o, ParseState *) { o->autorotate = false; return -1; }},
    {{"-an"}, false, [](const std::string &, Options *o, ParseState *) { o->audio = false; return -1; }},
    {{"--start"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         int n = 0;
         if (!ParseInt(v.c_str(), 0, kLargestFrameCount, &n)) {
             return Refuse("--start takes an output frame number from 0: '" + v + "'");
         }
         o->start = n;
         // Tells an explicit "--start 0" from the default, which is 0 as well.
         o->startGiven = true;
         return -1;
     }},
    // 0, as ffmpeg's -threads 0, is the default: the cores the process may run on.
    {{"--threads", "-threads"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         if (!ParseInt(v.c_str(), 0, kLargestThreads, &o->threads)) {
             return Refuse("--threads takes 1 to " + std::to_string(kLargestThreads) +
                           " encoding threads (0: the cores): '" + v + "'");
         }
         return -1;
     }},
    {{"-f"}, true, SetFormat},
    {{"--preview"}, true, [](const std::string &v, Options *o, ParseState *) { return SetPng(v, "--preview", &o->preview); }},
    {{"--stats"}, false, [](const std::string &, Options *o, ParseState *) { o->stats = true; return -1; }},
    {{"--log"}, true, [](const std::string &v, Options *o, ParseState *) { o->log = v; return -1; }},
    {{"--plot"}, true, [](const std::string &v, Options *o, ParseState *) { return SetPng(v, "--plot", &o->plot); }},
    {{"--quiet", "-nostats"}, false, [](const std::string &, Options *o, ParseState *) { o->quiet = true; return -1; }},
    {{"--preset"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         // Compared with the library's own names, while the message spells them out.
         if (v != QELENC_PRESET_FAST && v != QELENC_PRESET_MEDIUM && v != QELENC_PRESET_SLOW) {
             return Refuse("unknown preset '" + v + "' (fast, medium or slow)");
         }
         o->preset = v;
         return -1;
     }},
    {{"--profile"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         if (v != "baseline" && v != "advanced") {
             return Refuse("unknown profile '" + v + "' (baseline or advanced)");
         }
         o->profile = v;
         return -1;
     }},
    {{"--codec-opts"}, true,
     [](const std::string &v, Options *o, ParseState *) {
         // Only the form is checked, and the text is kept whole. A second --codec-opts replaces
         // the first.
         if (!ParseCodecOptions(v)) {
             return Refuse("--codec-opts takes KEY=VALUE items separated by colons: '" + v + "'");
         }
         o->codecOptions = v;
         return -1;
     }},
    {{"-v", "-loglevel", "--loglevel"}, true, SetVerbosityOption},
    // No banner is ever printed.
    {{"-hide_banner"}, false, [](const std::string &, Options *, ParseState *) { return -1; }},
    {{"-nostdin"}, false, [](const std::string &, Options *, ParseState *s) { s->noStdin = true; return -1; }},
    {{"--version", "-version"}, false,
     [](const std::string &, Options *, ParseState *) {
         std::printf("qelenc %s\n", QELENC_VERSION);
         // The 0 ends the parse at this token: "--version --bogus" prints the version, while
         // "--bogus --version" is refused.
         return 0;
     }},
    {{"-h", "--help", "-help"}, false,
     [](const std::string &, Options *, ParseState *) {
         Usage(stdout);
         return 0;
     }},
};

// The row of a whole token, or null.
const OptionRow *FindOption(const std::string &name) {
    // Names are compared whole, so an abbreviation such as "--out" finds nothing.
    for (const OptionRow &row : kOptions) {
        for (const char *n : row.names) {
            if (n != nullptr && name == n) {
                return &row;
            }
        }
    }
    return nullptr;
}

// The checks between options, once all are read.
int CheckCombination(const Options &o) {
    // An absent size is 0x0 and would fail these tests, so they apply only to a size the user
    // gave.
    if (o.sizeGiven) {
        // The tests for zero and below are needed because 0 and -16 are multiples of 16 too.
        // 176x144 passes as 11 * 16 by 9 * 16; 360x288 fails, as 360 leaves 8.
        if (o.width <= 0 || o.height <= 0 || o.width % kSizeStep != 0 || o.height % kSizeStep != 0) {
            return Refuse("the frame size must be a multiple of 16 in both directions");
        }
        if (o.width > kLargestWidth || o.height > kLargestHeight) {
            return Refuse("the frame size may be at most 352x288");
        }
    }
    // Counts the rate modes by their "not given" values: quantiser 0, bits -1 and an empty rate
    // list. None at all is allowed.
    const int modes = (o.quantiser != 0) + (o.bits >= 0) + !o.rates.empty();
    if (modes > 1) {
        return Refuse("choose one of -q, --bits and --rate");
    }
    if (o.rates.size() > 1 && o.h263) {
        return Refuse("several rates need --codec tmsl: an H.263 stream has one level");
    }
    // Also refuses --layout when no rate was given. ParseOptions relies on this when it reads the
    // first rate for its warning.
    if (o.layoutGiven && o.rates.size() < 2) {
        return Refuse("--layout takes several rates (--rate K,K,...)");
    }
    // Comes before the test for both flags, so giving both without a rate is answered with this
    // message.
    if ((o.intraOnly || o.changedOnly) && o.rates.size() != 1) {
        return Refuse("--intra-only and --changed-only take one --rate");
    }
    if (o.intraOnly && o.changedOnly) {
        return Refuse("choose --intra-only or --changed-only");
    }
    if ((o.intraOnly || o.changedOnly) && o.h263) {
        return Refuse(std::string(o.intraOnly ? "--intra-only" : "--changed-only") +
                      " does not hold a rate in an H.263 stream: use it with --codec tmsl");
    }
    // A threads value of 0 means not given and passes, so --stats alone is accepted.
    if (o.stats && o.threads > 1) {
        // The report is one run's: its counts, its rate history and its
        // speed figure have no meaning summed over runs that overlap.
        return Refuse("--stats reports one run of the library, and --threads codes a run per chunk: use --threads 1 "
                      "(--stats alone codes on one thread)");
    }
    return -1;
}

} // namespace

// The table of options does not feed this text, so names, defaults and limits here have to be kept
// in step with kOptions by hand.
void Usage(FILE *to) {
    // Printed through "%s" so that a percent sign in the lines would not be read as a format.
    std::fprintf(to, "%s", kUsageLines);
    // This text is itself a format: a percent sign meant for the reader is doubled, as in
    // img%%03d.png.
    std::fprintf(to,
                 "\n"
                 "Encodes INPUT (any file libavformat opens: Y4M, AVI, MP4, image sequences such as\n"
                 "img%%03d.png; - for stdin), or with no input a built-in moving test pattern, through\n"
                 "qelenc32 and a codec module. The output's name chooses its container: .avi, .mkv,\n"
                 ".mp4, .mov or .3gp for H.263, .avi for tmsl; - or pipe:1 writes an AVI to stdout.\n"
                 "\n"
                 "  -i, --input FILE       input video (default: the built-in test pattern)\n"
                 "  -o, --output FILE      output file (default out.avi); a name without one of\n"
                 "                         the extensions above needs -f\n"
                 "  -y                     overwrite output files without asking\n"
                 "  -n                     never overwrite output files (exit if one exists)\n"
                 "      --size WxH         frame size, multiples of 16 up to 352x288, or qcif, cif\n"
                 "                         (default: the input's where the library takes it, else\n"
                 "                         the largest with the input's shape; 176x144 for the pattern)\n"
                 "      --source FORMAT    source format handed to the library: bgr24, rgb555,\n"
                 "                         rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy\n"
                 "                         (default: the input's own kind: yv12 for 4:2:0 and other\n"
                 "                         YUV, yuy2 for 4:2:2, pal8 for palettised, else bgr24)\n"
                 "      --codec NAME       h263 (EN263_32.DLL, default) or tmsl (ENCTM_32.DLL)\n"
                 "  -q, --q N              fixed quantiser, 4 (finest) to 29 (default 8); a frame the\n"
                 "                         module cannot fit is coded again at the next ones up to 29\n"
                 "      --bits N           bits per frame under rate control\n"
                 "      --rate K[,K...]    kbit/s (1 to 2147; 64 or 64k), one rate per level (up to\n"
                 "                         12; several need --codec tmsl), at the frame rate of --fps\n"
                 "                         or the input; rate control keeps to quantisers 4 (finest)\n"
                 "                         to 29: a rate past what they code is out of reach, and\n"
                 "                         the summary says so\n"
                 "      --layout NAME      with several rates: base (level 0 at its own rate, default)\n"
                 "                         or ordinary (level 0 at level 1's rate; the first rate unused)\n"
                 "      --fps F            output frame rate up to 29.97 (15, 12.5, 30000/1001): an\n"
                 "                         input is converted to it, dropping or repeating frames by\n"
                 "                         their times (default: the input's rate, and 29.97 for a\n"
                 "                         faster input; the pattern's 15)\n"
                 "      --intra-only       with --codec tmsl and --rate: every coded frame a key frame\n"
                 "      --changed-only     with --codec tmsl and --rate: code only frames that changed;\n"
                 "                         every changed frame is coded, so the rate holds only on\n"
                 "                         content that mostly repeats\n"
                 "      --pairs            hand frames to the codec module in pairs\n"
                 "      --keyint N         a key frame every N frames (default: only the first, and\n"
                 "                         those a frame too large for the module needs)\n"
                 "      --frames N         stop after N output frames (default: the whole input, 150\n"
                 "                         of the pattern)\n"
                 "      --start N          the first output frame to code, as a key frame (with\n"
                 "                         --frames: one chunk of a longer run as a file of its own,\n"
                 "                         which qelenc join puts together)\n"
                 "      --threads N        encoding threads: the output cut into chunks, each a run\n"
                 "                         of its own from a key frame, written in order into one\n"
                 "                         stream (default: the cores the process may run on)\n"
                 "      --preset NAME      the codec module's preset: fast, medium or slow\n"
                 "      --profile NAME     the stream's optional modes: baseline (the default) or\n"
                 "                         advanced (refused by the reference modules for now)\n"
                 "      --codec-opts K=V[:K=V...]\n"
                 "                         options for the codec module, after QELENC_CODEC_OPTIONS'\n"
                 "      --preview FILE.png save the library's half-size preview of the last frame\n"
                 "      --stats            print the library's statistics report at the end\n"
                 "      --log FILE.csv     per-frame log: bytes, key, quantiser and bytes per level\n"
                 "      --plot FILE.png    a picture of the rate: per level the bits of each frame\n"
                 "                         against the target, the quantiser, the running rate\n"
                 "      --no-autorotate    code the pictures as stored, where the input's display\n"
                 "                         matrix asks for a turn (by default they are turned as\n"
                 "                         players show them, and the coded size fits the turned shape)\n"
                 "      --quiet            no progress line\n"
                 "  -v LEVEL               messages shown: quiet, error, warning or info (default)\n"
                 "      --version          the version\n"
                 "  -h, --help             this text\n"
                 "\n"
                 "ffmpeg's spellings, meaning the same:\n"
                 "  -ss T, -t T, -to T     code the input from T, for T, up to T (seconds, or\n"
                 "                         [HH:]MM:SS[.m]), cut at the very frames\n"
                 "  -r F, -s WxH           --fps, --size\n"
                 "  -b:v R                 --rate in bit/s: 128k, 1.5M, 64000\n"
                 "  -q:v N, -qscale:v N    -q\n"
                 "  -c:v NAME, -g N        --codec, --keyint; -frames:v N: --frames\n"
                 "  -f NAME                before -i the input's format, else the output's container\n"
                 "                         (avi, matroska, mov, 3gp, mp4)\n"
                 "  -threads N             --threads\n"
                 "  -an                    no sound in the output (the host writes video alone)\n"
                 "  -loglevel LEVEL        -v (ffmpeg's level names and numbers too)\n"
                 "  -noautorotate          --no-autorotate\n"
                 "  -hide_banner, -nostdin, -nostats\n"
                 "                         no banner (there is none); never ask on stdin (an\n"
                 "                         existing output stops the run); --quiet\n"
                 "Every option is a word of its own (-yq 5 is no -y -q 5); any other is refused.\n"
                 "\n"
                 "%s ends the run early with a whole file of the frames so far.\n",
                 kStopKeys);
}

// Takes a fraction or a decimal, told apart by the slash. *rate may already be written when the
// result is false, so callers must not use it then.
bool ParseFrameRate(const std::string &text, AVRational *rate) {
    char *end = nullptr;
    const char *start = text.c_str();
    // Cleared once for both strtol calls of a fraction; the test after the second one catches an
    // overflow in either.
    errno = 0;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const long num = std::strtol(start, &end, 10);
        // The numerator must end exactly at the slash, so "30 /1001" fails. An empty numerator, as
        // in "/1001", gets past this line, but reads as 0 and is refused below.
        if (end != start + slash) {
            return false;
        }
        const char *denStart = start + slash + 1;
        const long den = std::strtol(denStart, &end, 10);
        // A long may be wider than 32 bits, so errno alone does not keep the terms within the int
        // fields of AVRational.
        if (end == denStart || *end != '\0' || errno != 0 || num <= 0 || den <= 0 || num > INT32_MAX ||
            den > INT32_MAX) {
            return false;
        }
        // Brings the fraction to lowest terms: 30000/1000 becomes 30/1, and 30000/1001 stays as it
        // is.
        av_reduce(&rate->num, &rate->den, num, den, INT32_MAX);
    } else {
        const double value = std::strtod(start, &end);
        if (end == start || *end != '\0' || !std::isfinite(value)) {
            return false;
        }
        // 29.97 and its kind stand for a clock of n * 1000 / 1001, which
        // no short decimal writes exactly.
        constexpr double kClock = 1000.0 / 1001.0, kDecimalsWritten = 0.005;
        // The nearest whole n whose clock could be meant. For 23.976 it is 24, and 24 * 1000 /
        // 1001 = 23.97602 lies within 0.005, so the rate becomes 24000/1001. For 12.5 it is 13,
        // whose clock of 12.987 is too far away, so the decimal is turned into a fraction
        // directly.
        const double n = std::round(value / kClock);
        // Whole numbers are kept out because small ones lie close to their own clock: 2 is only
        // 0.002 from 2000/1001 and would be changed to it.
        if (value != std::floor(value) && std::fabs(value - n * kClock) < kDecimalsWritten) {
            *rate = AVRational{static_cast<int>(n) * 1000, 1001};
        } else {
            *rate = av_d2q(value, kLargestRateTerm);
        }
    }
    // Both forms meet the range here, as fractions. This is also where a decimal of zero or below
    // is refused.
    const double fps = av_q2d(*rate);
    return fps >= kLowestFps && fps <= kHighestFps;
}

// Expects *o with the defaults Options is built with, since the checks read those values as "not
// given". After a refusal *o holds whatever was read up to then.
int ParseOptions(int argc, char **argv, Options *o) {
    ParseState state;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string token = argv[i];
        // "-" is stdin (or stdout after -o), and "--" ends the options.
        if (optionsEnd || token.size() < 2 || token[0] != '-') {
            if (!o->input.empty()) {
                return Refuse("one input at most");
            }
            o->input = token;
            // A bare input name counts like -i for the options after it: in "in.avi -f mov", mov
            // names the output's container.
            state.inputSeen = true;
            continue;
        }
        if (token == "--") {
            optionsEnd = true;
            continue;
        }
        // Every token is one option, whole: never a cluster of letters.
        // Long options take their value after "=" too.
        std::string name = token, value;
        bool inline_ = false;
        const size_t equals = token.find('=');
        // Only long options are split. "-g=5" is looked up whole and refused as unknown. The split
        // is at the first equals sign, so "--codec-opts=a=1" leaves "a=1" as the value.
        if (token.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = token.substr(0, equals);
            value = token.substr(equals + 1);
            // Needed because the value itself may be empty: "--log=" has a value, while "--log"
            // takes the next token.
            inline_ = true;
        }
        const OptionRow *row = FindOption(name);
        if (row == nullptr) {
            return Refuse("unknown option '" + token + "'");
        }
        if (row->takesValue && !inline_) {
            if (i + 1 >= argc) {
                return Refuse("option " + name + " needs a value");
            }
            // Takes the next token whatever it looks like, which is what makes "-o -" work;
            // likewise "-o -y" names an output "-y". Advancing i keeps the value from being read
            // as an option.
            value = argv[++i];
        } else if (!row->takesValue && inline_) {
            return Refuse("option " + name + " takes no value");
        }
        const int result = row->set(value, o, &state);
        // Covers refusals as well as the 0 of --help and --version; the checks after the loop are
        // then skipped.
        if (result >= 0) {
            return result;
        }
    }
    if (state.yes && state.no) {
        return Refuse("choose -y or -n");
    }
    // Without stdin to ask on, an existing output stops the run, as -n does.
    o->overwrite = state.yes ? Overwrite::Always
                             : (state.no || state.noStdin ? Overwrite::Never : Overwrite::Ask);
    if (state.duration != kNoTime && state.end != kNoTime) {
        return Refuse("choose -t or -to");
    }
    // An absent -ss counts as 0, as kNoTime is a marker and must not enter the sum. Done after the
    // loop, so -t may stand before -ss.
    const int64_t start = o->cut.startUs != kNoTime ? o->cut.startUs : 0;
    if (state.duration != kNoTime) {
        if (state.duration == 0) {
            return Refuse("-t takes a duration above 0");
        }
        // -t counts from the start and -to is a position in the input: "-ss 10 -t 5" and "-ss 10
        // -to 15" both give an end of 15000000 microseconds.
        o->cut.endUs = start + state.duration;
    } else if (state.end != kNoTime) {
        // Without -ss the start is 0, so "-to 0" is refused here as well.
        if (state.end <= start) {
            return Refuse("-to must lie after -ss");
        }
        o->cut.endUs = state.end;
    }
    const int refused = CheckCombination(*o);
    // Tested only after CheckCombination has passed, which guarantees at least two rates under
    // this layout, so rates[0] exists.
    if (refused < 0 && o->layout == Layout::Ordinary) {
        Warn("--layout ordinary codes level 0 at level 1's rate: the first rate, " + std::to_string(o->rates[0]) +
             " kbit/s, is not used");
    }
    return refused;
}

std::vector<int> LibraryRates(const Options &o) {
    std::vector<int> rates = o.rates;
    // Works on a copy, so o.rates keeps what the user wrote: 32,64 becomes 0,64 here. A single
    // rate is returned unchanged under either layout.
    if (rates.size() > 1 && o.layout == Layout::Ordinary) {
        rates[0] = 0;
    }
    return rates;
}

std::string JoinCodecOptions(const char *variable, const Options &o) {
    std::string text;
    // The order of this list decides which setting wins, so a new source belongs where its
    // priority puts it. The variable's text is joined as it stands; ParseCodecOptions has only
    // seen --codec-opts.
    for (const std::string &part : {std::string(variable != nullptr ? variable : ""),
                                    o.preset.empty() ? std::string() : "preset=" + o.preset,
                                    o.profile.empty() ? std::string() : "profile=" + o.profile, o.codecOptions}) {
        if (!part.empty()) {
            // The separator goes in only when something is already there, so skipped parts leave
            // none at the front or doubled. With preset fast and options "a=1" alone, the result
            // is "preset=fast", the separator, then "a=1".
            text += (text.empty() ? "" : std::string(1, QELENC_OPTIONS_SEPARATOR)) + part;
        }
    }
    return text;
}

// getenv gives null for an unset variable, which JoinCodecOptions treats as empty text. The
// environment is read anew on each call.
std::string CodecOptions(const Options &o) { return JoinCodecOptions(std::getenv(QELENC_CODEC_OPTIONS_VARIABLE), o); }

} // namespace qelenc_tool
