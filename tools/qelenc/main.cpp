// qelenc: encodes video through qelenc32 and a codec module into an AVI.
//
//   qelenc [options] [-i INPUT]     encode INPUT (or the built-in pattern)
//   qelenc split FILE.avi           one H.263 AVI per level of a TMSL file
#include <qelenc/codec_module.h>
#include <qelenc/encoder.h>

#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avi.h"
#include "levels.h"
#include "library.h"
#include "source.h"

namespace qelenc_tool {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string input;
    std::string output = "out.avi";
    int width = 176, height = 144;
    SourceFormat source = SourceFormat::Bgr24;
    bool h263 = true;
    int quantiser = 0;        // 0: not given
    int bits = -1;            // -1: not given
    std::vector<int> rates;   // kbit/s per level
    std::string layout = "base";
    double fps = 0;           // 0: the input's, else 15
    bool intraOnly = false, changedOnly = false, pairs = false, stats = false, quiet = false;
    int keyint = 0;
    long frames = -1;
    std::string preview, log;
};

void Usage(FILE *to) {
    std::fprintf(to,
                 "usage: qelenc [options] [-i INPUT]\n"
                 "       qelenc split FILE.avi\n"
                 "\n"
                 "Encodes INPUT (any file libavformat opens: Y4M, AVI, MP4, image sequences such as\n"
                 "img%%03d.png), or with no input a built-in moving test pattern, through qelenc32 and\n"
                 "a codec module into an AVI whose fourcc is the output code.\n"
                 "\n"
                 "  -i, --input FILE       input video (default: the built-in test pattern)\n"
                 "  -o, --output FILE      output AVI (default out.avi)\n"
                 "      --size WxH         frame size, multiples of 16 up to 352x288 (default 176x144)\n"
                 "      --source FORMAT    source format handed to the library: bgr24 (default),\n"
                 "                         rgb555, rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy\n"
                 "      --codec NAME       h263 (EN263_32.DLL, default) or tmsl (ENCTM_32.DLL)\n"
                 "  -q, --q N              fixed quantiser, 4 to 29 (default 8)\n"
                 "      --bits N           bits per frame under rate control\n"
                 "      --rate K[,K...]    kbit/s, one rate per level (up to 12), needs --fps\n"
                 "      --layout NAME      with several rates: base (level 0 at its own rate, default)\n"
                 "                         or ordinary (level 0 at level 1's rate)\n"
                 "      --fps F            frame rate (default: the input's, else 15)\n"
                 "      --intra-only       with --rate: every coded frame a key frame\n"
                 "      --changed-only     with --rate: code only frames that changed\n"
                 "      --pairs            hand frames to the codec module in pairs\n"
                 "      --keyint N         a key frame every N frames (default: only the first)\n"
                 "      --frames N         stop after N frames (default: the whole input, 150 of the pattern)\n"
                 "      --preview FILE.png save the library's half-size preview of the last frame\n"
                 "      --stats            print the library's statistics report at the end\n"
                 "      --log FILE.csv     per-frame log\n"
                 "      --quiet            no progress line\n"
                 "  -h, --help             this text\n");
}

bool ParseSize(const std::string &text, int *width, int *height) {
    char x = 0;
    std::istringstream in(text);
    return static_cast<bool>(in >> *width >> x >> *height) && (x == 'x' || x == 'X') && in.eof();
}

bool ParseInt(const char *text, long low, long high, int *value) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool ParseRates(const std::string &text, std::vector<int> *rates) {
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int rate = 0;
        if (!ParseInt(item.c_str(), 0, 2147, &rate)) {
            return false;
        }
        rates->push_back(rate);
    }
    return !rates->empty() && rates->size() <= 12;
}

int Fail(const std::string &message, int code = kExitFailure) {
    std::fprintf(stderr, "qelenc: %s\n", message.c_str());
    return code;
}

// Parses the command line; returns -1 to go on, else the exit code.
int ParseOptions(int argc, char **argv, Options *o) {
    enum { kSize = 1000, kSource, kCodec, kBits, kRate, kLayout, kFps, kIntra, kChanged, kPairs, kKeyint, kFrames,
           kPreview, kStats, kLog, kQuiet };
    static const option longOptions[] = {
        {"input", required_argument, nullptr, 'i'},  {"output", required_argument, nullptr, 'o'},
        {"size", required_argument, nullptr, kSize}, {"source", required_argument, nullptr, kSource},
        {"codec", required_argument, nullptr, kCodec}, {"q", required_argument, nullptr, 'q'},
        {"bits", required_argument, nullptr, kBits}, {"rate", required_argument, nullptr, kRate},
        {"layout", required_argument, nullptr, kLayout}, {"fps", required_argument, nullptr, kFps},
        {"intra-only", no_argument, nullptr, kIntra}, {"changed-only", no_argument, nullptr, kChanged},
        {"pairs", no_argument, nullptr, kPairs},     {"keyint", required_argument, nullptr, kKeyint},
        {"frames", required_argument, nullptr, kFrames}, {"preview", required_argument, nullptr, kPreview},
        {"stats", no_argument, nullptr, kStats},     {"log", required_argument, nullptr, kLog},
        {"quiet", no_argument, nullptr, kQuiet},     {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":i:o:q:h", longOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'i': o->input = value; break;
        case 'o': o->output = value; break;
        case kSize:
            if (!ParseSize(value, &o->width, &o->height)) {
                return Fail("--size takes WxH, for example 176x144", kExitUsage);
            }
            break;
        case kSource:
            if (!ParseSourceFormat(value, &o->source)) {
                return Fail("unknown source format '" + value +
                                "' (bgr24, rgb555, rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy)",
                            kExitUsage);
            }
            break;
        case kCodec:
            if (value != "h263" && value != "tmsl") {
                return Fail("unknown codec '" + value + "' (h263 or tmsl)", kExitUsage);
            }
            o->h263 = value == "h263";
            break;
        case 'q':
            if (!ParseInt(optarg, 4, 29, &o->quantiser)) {
                return Fail("-q takes a quantiser from 4 to 29", kExitUsage);
            }
            break;
        case kBits:
            if (!ParseInt(optarg, 1, 29999, &o->bits)) {
                return Fail("--bits takes 1 to 29999 bits per frame", kExitUsage);
            }
            break;
        case kRate:
            if (!ParseRates(value, &o->rates)) {
                return Fail("--rate takes 1 to 12 rates in kbit/s (0 to 2147), separated by commas", kExitUsage);
            }
            break;
        case kLayout:
            if (value != "base" && value != "ordinary") {
                return Fail("unknown layout '" + value + "' (base or ordinary)", kExitUsage);
            }
            o->layout = value;
            break;
        case kFps: {
            char *end = nullptr;
            o->fps = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !(o->fps >= 1 && o->fps <= 1000)) {
                return Fail("--fps takes a frame rate from 1 to 1000", kExitUsage);
            }
            break;
        }
        case kIntra: o->intraOnly = true; break;
        case kChanged: o->changedOnly = true; break;
        case kPairs: o->pairs = true; break;
        case kKeyint:
            if (!ParseInt(optarg, 1, 1000000, &o->keyint)) {
                return Fail("--keyint takes a positive number of frames", kExitUsage);
            }
            break;
        case kFrames: {
            int n = 0;
            if (!ParseInt(optarg, 1, 100000000, &n)) {
                return Fail("--frames takes a positive number", kExitUsage);
            }
            o->frames = n;
            break;
        }
        case kPreview: o->preview = value; break;
        case kStats: o->stats = true; break;
        case kLog: o->log = value; break;
        case kQuiet: o->quiet = true; break;
        case 'h': Usage(stdout); return 0;
        case ':': return Fail(std::string("option ") + argv[optind - 1] + " needs a value", kExitUsage);
        default: return Fail(std::string("unknown option ") + argv[optind - 1] + " (see --help)", kExitUsage);
        }
    }
    if (optind < argc) {
        if (!o->input.empty() || optind + 1 < argc) {
            return Fail("one input at most (see --help)", kExitUsage);
        }
        o->input = argv[optind];
    }
    if (o->width <= 0 || o->height <= 0 || o->width % 16 != 0 || o->height % 16 != 0) {
        return Fail("the frame size must be a multiple of 16 in both directions", kExitUsage);
    }
    if (o->width > 352 || o->height > 288) {
        return Fail("the frame size may be at most 352x288", kExitUsage);
    }
    const int modes = (o->quantiser != 0) + (o->bits >= 0) + !o->rates.empty();
    if (modes > 1) {
        return Fail("choose one of -q, --bits and --rate", kExitUsage);
    }
    if ((o->intraOnly || o->changedOnly) && o->rates.size() != 1) {
        return Fail("--intra-only and --changed-only take one --rate", kExitUsage);
    }
    if (o->intraOnly && o->changedOnly) {
        return Fail("choose --intra-only or --changed-only", kExitUsage);
    }
    return -1;
}

const char *ModuleName(bool h263) { return h263 ? QELENC_MODULE_H263 : QELENC_MODULE_TMSL; }

// Why a start failed with -1, in words: the module is missing, or it is not
// a codec module.
std::string ModuleProblem(bool h263) {
    bool complete = false;
    if (!ProbeModule(ModuleName(h263), &complete)) {
        return std::string("the codec module ") + ModuleName(h263) + " could not be loaded (put it " + ModuleHint() + ")";
    }
    return complete ? "the library refused the frame (out of memory?)"
                    : std::string(ModuleName(h263)) + " is not a codec module: it lacks ENC_Init or ENC_Frame";
}

std::string StatusMessage(int status, const Options &o, long frame) {
    switch (status) {
    case QELENC_ERR_GENERAL: return "cannot encode: " + ModuleProblem(o.h263);
    case QELENC_ERR_FORMAT: return std::string("the library does not take the source format ") + SourceFormatName(o.source);
    case QELENC_ERR_ENCODE:
        return "frame " + std::to_string(frame) + " could not be encoded: the codec module failed at every quantiser";
    case QELENC_ERR_TOO_LARGE: return "the frame size is larger than 352x288";
    default:
        return std::string("the codec module ") + ModuleName(o.h263) + " could not start (ENC_Init returned " +
               std::to_string(status) + ")";
    }
}

// The settings for the run.
void ApplySettings(const Options &o, double fps) {
    const int pairs = o.pairs ? 1 : 0;
    if (!o.rates.empty()) {
        std::vector<int16_t> rates(12, 0);
        for (size_t i = 0; i < o.rates.size(); ++i) {
            rates[i] = static_cast<int16_t>(o.rates[i]);
        }
        const int levels = static_cast<int>(o.rates.size());
        if (levels > 1 && o.layout == "ordinary") {
            rates[0] = 0;  // no base rate: level 0 takes level 1's target
        }
        const int type = o.intraOnly ? 1 : (o.changedOnly ? 2 : 0);
        SetEncEx(levels, rates.data(), 0, 0, pairs, 0, 0, static_cast<float>(fps), type);
    } else if (o.bits >= 0) {
        SetEnc(-o.bits, 0, pairs, 0, 0);
    } else {
        SetEnc(o.quantiser != 0 ? o.quantiser : 8, 0, pairs, 0, 0);
    }
}

// H.263 pictures begin at a byte-aligned start code 0000 0000 0000 0000 1000 00.
std::vector<size_t> PictureStarts(const std::vector<uint8_t> &data) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80) {
            starts.push_back(i);
        }
    }
    return starts;
}

std::string ReadReport() {
    std::ifstream file(ReportPath(), std::ios::binary);
    std::string text, line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        text += line + "\n";
    }
    return text;
}

int Encode(const Options &o) {
    std::string error;
    std::unique_ptr<PictureSource> source(o.input.empty() ? OpenPattern(o.width, o.height)
                                                          : OpenFile(o.input, &error));
    if (!source) {
        return Fail(error);
    }
    const double fps = o.fps > 0 ? o.fps : (source->FrameRate() > 0 ? source->FrameRate() : 15);
    const long frames = o.frames > 0 ? o.frames : (o.input.empty() ? 150 : -1);

    FILE *log = nullptr;
    if (!o.log.empty()) {
        log = std::fopen(o.log.c_str(), "w");
        if (log == nullptr) {
            return Fail("cannot write the log '" + o.log + "'");
        }
        std::fprintf(log, "frame,status,bytes,key,kbit_per_s\n");
    }

    ApplySettings(o, fps);
    FrameBuilder builder(o.source, o.width, o.height);
    SourceFrame frame;
    Picture picture;
    std::vector<uint8_t> output(70000);
    BITMAPINFOHEADER outputHeader{};
    outputHeader.biCompression = o.h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;

    AviWriter writer;
    if (!writer.Open(o.output, outputHeader.biCompression, o.h263, o.width, o.height, fps, &error)) {
        if (log != nullptr) {
            std::fclose(log);
        }
        return Fail(error);
    }
    LevelTally tally;
    const bool progress = !o.quiet && isatty(STDERR_FILENO);
    long coded = 0, keyFrames = 0;
    uint64_t totalBytes = 0;
    std::vector<uint8_t> held;  // the pending empty chunk of a held frame
    bool holding = false;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    double encodeSeconds = 0;

    while ((frames < 0 || coded < frames) && source->Next(picture)) {
        builder.Build(picture, frame);
        const bool last = frames > 0 && coded + 1 == frames;
        if (!o.preview.empty()) {
            frame.header()->biYPelsPerMeter = 1;
        }
        const int32_t step = (o.keyint > 0 && coded % o.keyint == 0) ? 0 : 1;
        output[0] = o.stats ? '!' : 0;
        const auto before = std::chrono::steady_clock::now();
        status = EncFrame(frame.header(), &outputHeader, frame.bits.data(), output.data(), step);
        encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        if (status < 0) {
            break;
        }
        const bool key = status == QELENC_KEY_FRAME;
        const size_t size = outputHeader.biSizeImage;
        std::vector<uint8_t> chunk(output.begin(), output.begin() + static_cast<long>(size));
        totalBytes += size;
        keyFrames += key ? 1 : 0;
        if (!o.h263) {
            tally.Add(chunk);
        }
        // Frame pairing: the held frame's picture arrives in front of the
        // next one; it goes back into the held frame's slot.
        bool written = true;
        if (o.pairs && o.h263 && size == 0) {
            if (holding) {
                written = writer.Write(nullptr, 0, false);
            }
            holding = true;
        } else if (holding) {
            const std::vector<size_t> starts = PictureStarts(chunk);
            if (starts.size() >= 2) {
                written = writer.Write(chunk.data(), starts[1], false) &&
                          writer.Write(chunk.data() + starts[1], size - starts[1], key);
            } else {
                written = writer.Write(nullptr, 0, false) && writer.Write(chunk.data(), size, key);
            }
            holding = false;
        } else {
            written = writer.Write(chunk.data(), size, key);
        }
        if (!written) {
            writer.Abandon();
            return Fail("cannot write '" + o.output + "'");
        }
        ++coded;
        if (log != nullptr) {
            std::fprintf(log, "%ld,%d,%zu,%d,%.3f\n", coded - 1, status, size, key ? 1 : 0,
                         totalBytes * 8.0 * fps / coded / 1000.0);
        }
        if (progress && (coded % 10 == 0 || last)) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\rframe %6ld  %7.1f fps  %8.1f kbit/s", coded, elapsed > 0 ? coded / elapsed : 0,
                         totalBytes * 8.0 * fps / coded / 1000.0);
        }
        if (last && !o.preview.empty()) {
            std::vector<uint8_t> preview = builder.PreviewPicture(frame);
            if (!WritePng(o.preview, preview, o.width / 2, o.height / 2, &error)) {
                writer.Abandon();
                return Fail(error);
            }
        }
    }
    if (progress) {
        std::fprintf(stderr, "\n");
    }
    if (holding && status >= 0) {
        writer.Write(nullptr, 0, false);
    }
    CloseEncoder();
    if (log != nullptr) {
        std::fclose(log);
    }
    if (status < 0) {
        writer.Abandon();
        return Fail(StatusMessage(status, o, coded));
    }
    if (coded == 0) {
        writer.Abandon();
        return Fail("the input has no frames");
    }
    if (!writer.Finish(&error)) {
        return Fail(error);
    }

    const double kbps = totalBytes * 8.0 * fps / coded / 1000.0;
    std::string target;
    if (!o.rates.empty()) {
        target = " (target " + std::to_string(o.layout == "ordinary" && o.rates.size() > 1 ? 0 : o.rates[0]);
        for (size_t i = 1; i < o.rates.size(); ++i) {
            target += "," + std::to_string(o.rates[i]);
        }
        target += ")";
    } else if (o.bits >= 0) {
        target = " (target " + std::to_string(static_cast<int>(o.bits * fps / 1000.0 + 0.5)) + ")";
    }
    std::printf("qelenc: %s: %ld frames, %ld key, %dx%d %s -> %s, %.1f kbit/s%s, %.0f fps encode\n",
                o.output.c_str(), coded, keyFrames, o.width, o.height, SourceFormatName(o.source),
                o.h263 ? "h263" : "tmsl", kbps, target.c_str(), encodeSeconds > 0 ? coded / encodeSeconds : 0.0);
    if (!o.h263) {
        tally.Print(coded, fps);
    }
    if (o.stats) {
        std::printf("%s", ReadReport().c_str());
    }
    return 0;
}

} // namespace
} // namespace qelenc_tool

int main(int argc, char **argv) {
    using namespace qelenc_tool;
    // The codec modules' encoders warn about coefficients they clip; only
    // errors are worth a user's attention.
    av_log_set_level(AV_LOG_ERROR);
    if (argc >= 2 && std::strcmp(argv[1], "split") == 0) {
        if (argc != 3) {
            return Fail("usage: qelenc split FILE.avi", kExitUsage);
        }
        return SplitLevels(argv[2]);
    }
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    std::string error;
    if (!LoadEncoderLibrary(&error)) {
        return Fail(error);
    }
    return Encode(options);
}
