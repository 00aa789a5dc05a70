#include "options.h"

#include <qelenc/codec_module.h>

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "frame_rate.h"

namespace qelenc_tool {

namespace {

constexpr int kLargestRate = 2147;  // kbit/s: the library's rates are 16-bit and times 1000000 fit in 32 bits
constexpr int kLargestBits = 29999;
constexpr int kSmallestQuantiser = 4;
constexpr int kLargestKeyint = 1000000, kLargestFrameCount = 100000000;
constexpr double kLowestFps = 1, kHighestFps = 1000;
constexpr int kLargestThreads = 256;

#if defined(_WIN32)
constexpr const char *kStopKeys = "Ctrl-C";
#else
constexpr const char *kStopKeys = "Ctrl-C (SIGINT) or SIGTERM";
#endif

bool ParseSize(const std::string &text, int *width, int *height) {
    char x = 0;
    std::istringstream in(text);
    return static_cast<bool>(in >> *width >> x >> *height) && (x == 'x' || x == 'X') && in.eof();
}

bool ParseInt(const char *text, long low, long high, int *value) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// "32,64,128": every item a rate of 1 to 2147 kbit/s, no empty item.
bool ParseRates(const std::string &text, std::vector<int> *rates) {
    rates->clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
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
    return rates->size() <= QELENC_MAX_LEVELS;
}

// KEY=VALUE items separated by colons, none empty, no key empty.
bool ParseCodecOptions(const std::string &text) {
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

enum {
    kSize = 1000, kSource, kCodec, kBits, kRate, kLayout, kFps, kIntra, kChanged, kPairs, kKeyint, kFrames, kPreview,
    kStats, kLog, kPlot, kQuiet, kPreset, kCodecOpts, kVersion, kStart, kThreads
};

const option kLongOptions[] = {
    {"input", required_argument, nullptr, 'i'},  {"output", required_argument, nullptr, 'o'},
    {"size", required_argument, nullptr, kSize}, {"source", required_argument, nullptr, kSource},
    {"codec", required_argument, nullptr, kCodec}, {"q", required_argument, nullptr, 'q'},
    {"bits", required_argument, nullptr, kBits}, {"rate", required_argument, nullptr, kRate},
    {"layout", required_argument, nullptr, kLayout}, {"fps", required_argument, nullptr, kFps},
    {"intra-only", no_argument, nullptr, kIntra}, {"changed-only", no_argument, nullptr, kChanged},
    {"pairs", no_argument, nullptr, kPairs},     {"keyint", required_argument, nullptr, kKeyint},
    {"frames", required_argument, nullptr, kFrames}, {"preview", required_argument, nullptr, kPreview},
    {"stats", no_argument, nullptr, kStats},     {"log", required_argument, nullptr, kLog},
    {"plot", required_argument, nullptr, kPlot}, {"quiet", no_argument, nullptr, kQuiet},
    {"preset", required_argument, nullptr, kPreset}, {"codec-opts", required_argument, nullptr, kCodecOpts},
    {"start", required_argument, nullptr, kStart}, {"threads", required_argument, nullptr, kThreads},
    {"version", no_argument, nullptr, kVersion}, {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0}};

// The option getopt stopped at, as the user wrote it: a short option by its
// letter (which may stand inside a cluster such as -yz), a long one by its
// name.
std::string OptionName(char **argv) {
    if (optopt > 0 && optopt < 256) {
        return std::string("-") + static_cast<char>(optopt);
    }
    for (const option &o : kLongOptions) {
        if (o.name != nullptr && o.val == optopt && optopt != 0) {
            return std::string("--") + o.name;
        }
    }
    const std::string written = argv[optind - 1];
    return written.substr(0, written.find('='));
}

// The checks between options, once all are read.
int CheckCombination(const Options &o) {
    if (o.sizeGiven) {
        if (o.width <= 0 || o.height <= 0 || o.width % kSizeStep != 0 || o.height % kSizeStep != 0) {
            return Refuse("the frame size must be a multiple of 16 in both directions");
        }
        if (o.width > kLargestWidth || o.height > kLargestHeight) {
            return Refuse("the frame size may be at most 352x288");
        }
    }
    const int modes = (o.quantiser != 0) + (o.bits >= 0) + !o.rates.empty();
    if (modes > 1) {
        return Refuse("choose one of -q, --bits and --rate");
    }
    if (o.rates.size() > 1 && o.h263) {
        return Refuse("several rates need --codec tmsl: an H.263 stream has one level");
    }
    if (o.layoutGiven && o.rates.size() < 2) {
        return Refuse("--layout takes several rates (--rate K,K,...)");
    }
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
    if (o.stats && o.threads > 1) {
        // The report is one run's: its counts, its rate history and its
        // speed figure have no meaning summed over runs that overlap.
        return Refuse("--stats reports one run of the library, and --threads codes a run per chunk: use --threads 1 "
                      "(--stats alone codes on one thread)");
    }
    return -1;
}

} // namespace

void Usage(FILE *to) {
    std::fprintf(to, "%s", kUsageLines);
    std::fprintf(to,
                 "\n"
                 "Encodes INPUT (any file libavformat opens: Y4M, AVI, MP4, image sequences such as\n"
                 "img%%03d.png; - for stdin), or with no input a built-in moving test pattern, through\n"
                 "qelenc32 and a codec module. The output's name chooses its container: .avi, .mkv,\n"
                 ".mp4, .mov or .3gp for H.263, .avi for tmsl; - or pipe:1 writes an AVI to stdout.\n"
                 "\n"
                 "  -i, --input FILE       input video (default: the built-in test pattern)\n"
                 "  -o, --output FILE      output file (default out.avi)\n"
                 "  -y                     overwrite output files without asking\n"
                 "  -n                     never overwrite output files (exit if one exists)\n"
                 "      --size WxH         frame size, multiples of 16 up to 352x288 (default: the\n"
                 "                         input's where the library takes it, else the largest with\n"
                 "                         the input's shape; 176x144 for the pattern)\n"
                 "      --source FORMAT    source format handed to the library: bgr24 (default),\n"
                 "                         rgb555, rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy\n"
                 "      --codec NAME       h263 (EN263_32.DLL, default) or tmsl (ENCTM_32.DLL)\n"
                 "  -q, --q N              fixed quantiser, 4 to 29 (default 8); a frame the module\n"
                 "                         cannot fit is coded again at the next ones up to 29\n"
                 "      --bits N           bits per frame under rate control\n"
                 "      --rate K[,K...]    kbit/s (1 to 2147), one rate per level (up to 12; several\n"
                 "                         need --codec tmsl), at the frame rate of --fps or the input\n"
                 "      --layout NAME      with several rates: base (level 0 at its own rate, default)\n"
                 "                         or ordinary (level 0 at level 1's rate; the first rate unused)\n"
                 "      --fps F            output frame rate (15, 12.5, 30000/1001, 29.97): an input\n"
                 "                         file is converted to it, dropping or repeating frames by\n"
                 "                         their times (default: the input's rate; the pattern's 15)\n"
                 "      --intra-only       with --codec tmsl and --rate: every coded frame a key frame\n"
                 "      --changed-only     with --codec tmsl and --rate: code only frames that changed\n"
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
                 "      --codec-opts K=V[:K=V...]\n"
                 "                         options for the codec module (QELENC_CODEC_OPTIONS)\n"
                 "      --preview FILE.png save the library's half-size preview of the last frame\n"
                 "      --stats            print the library's statistics report at the end\n"
                 "      --log FILE.csv     per-frame log: bytes, key, quantiser and bytes per level\n"
                 "      --plot FILE.png    a picture of the rate: per level the bits of each frame\n"
                 "                         against the target, the quantiser, the running rate\n"
                 "      --quiet            no progress line\n"
                 "  -v LEVEL               messages shown: quiet, error, warning or info (default)\n"
                 "      --version          the version\n"
                 "  -h, --help             this text\n"
                 "\n"
                 "%s ends the run early with a whole file of the frames so far.\n",
                 kStopKeys);
}

bool ParseFrameRate(const std::string &text, AVRational *rate) {
    char *end = nullptr;
    const char *start = text.c_str();
    errno = 0;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const long num = std::strtol(start, &end, 10);
        if (end != start + slash) {
            return false;
        }
        const char *denStart = start + slash + 1;
        const long den = std::strtol(denStart, &end, 10);
        if (end == denStart || *end != '\0' || errno != 0 || num <= 0 || den <= 0 || num > INT32_MAX ||
            den > INT32_MAX) {
            return false;
        }
        av_reduce(&rate->num, &rate->den, num, den, INT32_MAX);
    } else {
        const double value = std::strtod(start, &end);
        if (end == start || *end != '\0' || !std::isfinite(value)) {
            return false;
        }
        // 29.97 and its kind stand for a clock of n * 1000 / 1001, which
        // no short decimal writes exactly.
        constexpr double kClock = 1000.0 / 1001.0, kDecimalsWritten = 0.005;
        const double n = std::round(value / kClock);
        if (value != std::floor(value) && std::fabs(value - n * kClock) < kDecimalsWritten) {
            *rate = AVRational{static_cast<int>(n) * 1000, 1001};
        } else {
            *rate = av_d2q(value, kLargestRateTerm);
        }
    }
    const double fps = av_q2d(*rate);
    return fps >= kLowestFps && fps <= kHighestFps;
}

int ParseOptions(int argc, char **argv, Options *o) {
    int c;
    bool yes = false, no = false;
    opterr = 0;
    optind = 0;  // from the first argument, whatever an earlier parse left
    while ((c = getopt_long(argc, argv, ":i:o:q:v:hyn", kLongOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'i': o->input = value; break;
        case 'o': o->output = value; break;
        case 'y': yes = true; break;
        case 'n': no = true; break;
        case kSize:
            if (!ParseSize(value, &o->width, &o->height)) {
                return Refuse("--size takes WxH, for example 176x144");
            }
            o->sizeGiven = true;
            break;
        case kSource:
            if (!ParseSourceFormat(value, &o->source)) {
                return Refuse("unknown source format '" + value +
                              "' (bgr24, rgb555, rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy)");
            }
            break;
        case kCodec:
            if (value != "h263" && value != "tmsl") {
                return Refuse("unknown codec '" + value + "' (h263 or tmsl)");
            }
            o->h263 = value == "h263";
            break;
        case 'q':
            if (!ParseInt(optarg, kSmallestQuantiser, kLargestQuantiser, &o->quantiser)) {
                return Refuse("-q takes a quantiser from 4 to 29");
            }
            break;
        case kBits:
            if (!ParseInt(optarg, 1, kLargestBits, &o->bits)) {
                return Refuse("--bits takes 1 to 29999 bits per frame");
            }
            break;
        case kRate:
            if (!ParseRates(value, &o->rates)) {
                return Refuse("--rate takes 1 to 12 rates in kbit/s (1 to 2147), separated by commas: '" + value +
                              "'");
            }
            break;
        case kLayout:
            if (value != "base" && value != "ordinary") {
                return Refuse("unknown layout '" + value + "' (base or ordinary)");
            }
            o->layoutGiven = true;
            o->layout = value == "base" ? Layout::Base : Layout::Ordinary;
            break;
        case kFps:
            if (!ParseFrameRate(value, &o->fps)) {
                return Refuse("--fps takes a frame rate from 1 to 1000 (15, 12.5, 30000/1001): '" + value + "'");
            }
            break;
        case kIntra: o->intraOnly = true; break;
        case kChanged: o->changedOnly = true; break;
        case kPairs: o->pairs = true; break;
        case kKeyint:
            if (!ParseInt(optarg, 1, kLargestKeyint, &o->keyint)) {
                return Refuse("--keyint takes a positive number of frames");
            }
            break;
        case kFrames: {
            int n = 0;
            if (!ParseInt(optarg, 1, kLargestFrameCount, &n)) {
                return Refuse("--frames takes a positive number");
            }
            o->frames = n;
            break;
        }
        case kStart: {
            int n = 0;
            if (!ParseInt(optarg, 0, kLargestFrameCount, &n)) {
                return Refuse("--start takes an output frame number from 0");
            }
            o->start = n;
            o->startGiven = true;
            break;
        }
        case kThreads:
            if (!ParseInt(optarg, 1, kLargestThreads, &o->threads)) {
                return Refuse("--threads takes 1 to " + std::to_string(kLargestThreads) + " encoding threads");
            }
            break;
        case kPreview: o->preview = value; break;
        case kStats: o->stats = true; break;
        case kLog: o->log = value; break;
        case kPlot: o->plot = value; break;
        case kQuiet: o->quiet = true; break;
        case kPreset:
            if (value != "fast" && value != "medium" && value != "slow") {
                return Refuse("unknown preset '" + value + "' (fast, medium or slow)");
            }
            o->preset = value;
            break;
        case kCodecOpts:
            if (!ParseCodecOptions(value)) {
                return Refuse("--codec-opts takes KEY=VALUE items separated by colons: '" + value + "'");
            }
            o->codecOptions = value;
            break;
        case 'v':
            if (!ParseVerbosity(value, &o->verbosity)) {
                return Refuse("-v takes quiet, error, warning or info: '" + value + "'");
            }
            SetVerbosity(o->verbosity);
            break;
        case kVersion: std::printf("qelenc %s\n", QELENC_VERSION); return 0;
        case 'h': Usage(stdout); return 0;
        case ':': return Refuse("option " + OptionName(argv) + " needs a value");
        default:
            if (optopt >= kSize) {
                return Refuse("option " + OptionName(argv) + " takes no value");
            }
            return Refuse("unknown option " + OptionName(argv));
        }
    }
    if (optind < argc) {
        if (!o->input.empty() || optind + 1 < argc) {
            return Refuse("one input at most");
        }
        o->input = argv[optind];
    }
    if (yes && no) {
        return Refuse("choose -y or -n");
    }
    o->overwrite = yes ? Overwrite::Always : (no ? Overwrite::Never : Overwrite::Ask);
    const int refused = CheckCombination(*o);
    if (refused < 0 && o->layout == Layout::Ordinary) {
        Warn("--layout ordinary codes level 0 at level 1's rate: the first rate, " + std::to_string(o->rates[0]) +
             " kbit/s, is not used");
    }
    return refused;
}

std::vector<int> LibraryRates(const Options &o) {
    std::vector<int> rates = o.rates;
    if (rates.size() > 1 && o.layout == Layout::Ordinary) {
        rates[0] = 0;
    }
    return rates;
}

std::string CodecOptions(const Options &o) {
    std::string text = o.preset.empty() ? "" : "preset=" + o.preset;
    if (!o.codecOptions.empty()) {
        text += (text.empty() ? "" : ":") + o.codecOptions;
    }
    return text;
}

} // namespace qelenc_tool
