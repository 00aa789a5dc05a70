// qelenc: encodes video through qelenc32 and a codec module into an AVI.
//
//   qelenc [options] [-i INPUT]        encode INPUT (or the built-in pattern)
//   qelenc split [-y|-n] FILE.avi      one H.263 AVI per level of a TMSL file
//   qelenc plot LOG.csv -o FILE.png    a picture of the rate from a --log
#include <qelenc/codec_module.h>
#include <qelenc/encoder.h>

#include <getopt.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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
#include <libavutil/rational.h>
}

#include "avi.h"
#include "frame_log.h"
#include "frame_rate.h"
#include "levels.h"
#include "library.h"
#include "outputs.h"
#include "pictures.h"
#include "plot.h"
#include "source.h"

namespace qelenc_tool {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignal = 255;  // as ffmpeg ends after a signal
constexpr int kLargestQuantiser = 29;
constexpr size_t kLargestChunk = QELENC_MODULE_LARGEST_FRAME;  // what a module may write

struct Options {
    std::string input;
    std::string output = "out.avi";
    int width = 176, height = 144;
    SourceFormat source = SourceFormat::Bgr24;
    bool h263 = true;
    int quantiser = 0;        // 0: not given
    int bits = -1;            // -1: not given
    std::vector<int> rates;   // kbit/s per level
    std::string layout;       // empty: not given (base)
    double fps = 0;           // 0: the input's, else 15
    bool intraOnly = false, changedOnly = false, pairs = false, stats = false, quiet = false;
    int keyint = 0;
    long frames = -1;
    std::string preview, log, plot;
    Overwrite overwrite = Overwrite::Ask;
    bool yes = false, no = false;
};

const char kUsageLines[] =
    "usage: qelenc [options] [-i INPUT] [-o OUTPUT.avi]\n"
    "       qelenc split [-y|-n] FILE.avi\n"
    "       qelenc plot LOG.csv -o FILE.png [-y|-n]\n";

void Usage(FILE *to) {
    std::fprintf(to, "%s", kUsageLines);
    std::fprintf(to,
                 "\n"
                 "Encodes INPUT (any file libavformat opens: Y4M, AVI, MP4, image sequences such as\n"
                 "img%%03d.png), or with no input a built-in moving test pattern, through qelenc32 and\n"
                 "a codec module into an AVI whose fourcc is the output code.\n"
                 "\n"
                 "  -i, --input FILE       input video (default: the built-in test pattern)\n"
                 "  -o, --output FILE      output AVI (default out.avi)\n"
                 "  -y                     overwrite output files without asking\n"
                 "  -n                     never overwrite output files (exit if one exists)\n"
                 "      --size WxH         frame size, multiples of 16 up to 352x288 (default 176x144)\n"
                 "      --source FORMAT    source format handed to the library: bgr24 (default),\n"
                 "                         rgb555, rgb565, pal8, pal6, pal4, yuy2, uyvy, cyuv, yv12, qciy\n"
                 "      --codec NAME       h263 (EN263_32.DLL, default) or tmsl (ENCTM_32.DLL)\n"
                 "  -q, --q N              fixed quantiser, 4 to 29 (default 8); a frame the module\n"
                 "                         cannot fit is coded again at the next ones up to 29\n"
                 "      --bits N           bits per frame under rate control\n"
                 "      --rate K[,K...]    kbit/s (1 to 2147), one rate per level (up to 12; several\n"
                 "                         need --codec tmsl), at the frame rate of --fps or the input\n"
                 "      --layout NAME      with several rates: base (level 0 at its own rate, default)\n"
                 "                         or ordinary (level 0 at level 1's rate)\n"
                 "      --fps F            output frame rate: an input file is converted to it,\n"
                 "                         dropping or repeating frames by their times (default: the\n"
                 "                         input's rate; the pattern's frames are made at F, else 15)\n"
                 "      --intra-only       with --rate: every coded frame a key frame\n"
                 "      --changed-only     with --rate: code only frames that changed\n"
                 "      --pairs            hand frames to the codec module in pairs\n"
                 "      --keyint N         a key frame every N frames (default: only the first)\n"
                 "      --frames N         stop after N output frames (default: the whole input, 150\n"
                 "                         of the pattern)\n"
                 "      --preview FILE.png save the library's half-size preview of the last frame\n"
                 "      --stats            print the library's statistics report at the end\n"
                 "      --log FILE.csv     per-frame log: bytes, key, quantiser and bytes per level\n"
                 "      --plot FILE.png    a picture of the rate: per level the bits of each frame\n"
                 "                         against the target, the quantiser, the running rate\n"
                 "      --quiet            no progress line\n"
                 "  -h, --help             this text\n"
                 "\n"
                 "SIGINT (Ctrl-C) or SIGTERM ends the run early with a whole file of the frames so far.\n");
}

int Fail(const std::string &message, int code = kExitFailure) {
    std::fprintf(stderr, "qelenc: %s\n", message.c_str());
    return code;
}

// A refused command line: the reason, then the usage lines.
int Refuse(const std::string &message) {
    std::fprintf(stderr, "qelenc: %s\n%s(qelenc --help lists every option)\n", message.c_str(), kUsageLines);
    return kExitUsage;
}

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

// "32,64,128": every item a rate of 1 to 2147 kbit/s (the library's rates are
// 16-bit and times 1000000 must fit in 32 bits), no empty item.
bool ParseRates(const std::string &text, std::vector<int> *rates) {
    rates->clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int rate = 0;
        if (!ParseInt(item.c_str(), 1, 2147, &rate)) {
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

// Parses the command line; returns -1 to go on, else the exit code.
int ParseOptions(int argc, char **argv, Options *o) {
    enum { kSize = 1000, kSource, kCodec, kBits, kRate, kLayout, kFps, kIntra, kChanged, kPairs, kKeyint, kFrames,
           kPreview, kStats, kLog, kPlot, kQuiet };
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
        {"plot", required_argument, nullptr, kPlot}, {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":i:o:q:hyn", longOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'i': o->input = value; break;
        case 'o': o->output = value; break;
        case 'y': o->yes = true; break;
        case 'n': o->no = true; break;
        case kSize:
            if (!ParseSize(value, &o->width, &o->height)) {
                return Refuse("--size takes WxH, for example 176x144");
            }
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
            if (!ParseInt(optarg, 4, kLargestQuantiser, &o->quantiser)) {
                return Refuse("-q takes a quantiser from 4 to 29");
            }
            break;
        case kBits:
            if (!ParseInt(optarg, 1, 29999, &o->bits)) {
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
            o->layout = value;
            break;
        case kFps: {
            char *end = nullptr;
            o->fps = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !(o->fps >= 1 && o->fps <= 1000)) {
                return Refuse("--fps takes a frame rate from 1 to 1000");
            }
            break;
        }
        case kIntra: o->intraOnly = true; break;
        case kChanged: o->changedOnly = true; break;
        case kPairs: o->pairs = true; break;
        case kKeyint:
            if (!ParseInt(optarg, 1, 1000000, &o->keyint)) {
                return Refuse("--keyint takes a positive number of frames");
            }
            break;
        case kFrames: {
            int n = 0;
            if (!ParseInt(optarg, 1, 100000000, &n)) {
                return Refuse("--frames takes a positive number");
            }
            o->frames = n;
            break;
        }
        case kPreview: o->preview = value; break;
        case kStats: o->stats = true; break;
        case kLog: o->log = value; break;
        case kPlot: o->plot = value; break;
        case kQuiet: o->quiet = true; break;
        case 'h': Usage(stdout); return 0;
        case ':': return Refuse(std::string("option ") + argv[optind - 1] + " needs a value");
        default: return Refuse(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) {
        if (!o->input.empty() || optind + 1 < argc) {
            return Refuse("one input at most");
        }
        o->input = argv[optind];
    }
    if (o->width <= 0 || o->height <= 0 || o->width % 16 != 0 || o->height % 16 != 0) {
        return Refuse("the frame size must be a multiple of 16 in both directions");
    }
    if (o->width > 352 || o->height > 288) {
        return Refuse("the frame size may be at most 352x288");
    }
    const int modes = (o->quantiser != 0) + (o->bits >= 0) + !o->rates.empty();
    if (modes > 1) {
        return Refuse("choose one of -q, --bits and --rate");
    }
    if (o->rates.size() > 1 && o->h263) {
        return Refuse("several rates need --codec tmsl: an H.263 stream has one level");
    }
    if (!o->layout.empty() && o->rates.size() < 2) {
        return Refuse("--layout takes several rates (--rate K,K,...)");
    }
    if ((o->intraOnly || o->changedOnly) && o->rates.size() != 1) {
        return Refuse("--intra-only and --changed-only take one --rate");
    }
    if (o->intraOnly && o->changedOnly) {
        return Refuse("choose --intra-only or --changed-only");
    }
    if (o->yes && o->no) {
        return Refuse("choose -y or -n");
    }
    o->overwrite = o->yes ? Overwrite::Always : (o->no ? Overwrite::Never : Overwrite::Ask);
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

std::string StatusMessage(int status, const Options &o) {
    switch (status) {
    case QELENC_ERR_GENERAL: return "cannot encode: " + ModuleProblem(o.h263);
    case QELENC_ERR_FORMAT: return std::string("the library does not take the source format ") + SourceFormatName(o.source);
    case QELENC_ERR_TOO_LARGE: return "the frame size is larger than 352x288";
    default:
        return std::string("the codec module ") + ModuleName(o.h263) + " could not start (ENC_Init returned " +
               std::to_string(status) + ")";
    }
}

// The settings for the run; `quantiser` stands in for the user's under a
// fixed quantiser.
void ApplySettings(const Options &o, double fps, int quantiser) {
    const int pairs = o.pairs ? 1 : 0;
    if (!o.rates.empty()) {
        std::vector<int16_t> rates(QELENC_MAX_LEVELS, 0);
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
        SetEnc(quantiser, 0, pairs, 0, 0);
    }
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

// SIGINT and SIGTERM ask for the end of the run; the file is finished as
// usual. More than three signals end the program at once, as in ffmpeg.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t signalCount = 0;

void OnSignal(int signal) {
#if defined(_WIN32)
    std::signal(signal, OnSignal);  // the C runtime resets the handler each time
#endif
    stopSignal = signal;
    signalCount = signalCount + 1;
    if (signalCount > 3) {
        static const char message[] = "qelenc: more than 3 signals, ending at once\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(123);
    }
}

void CatchSignals() {
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

// One picture in the output's timeline.
struct SlotPicture {
    Picture picture;
    long slot = 0;
};

// Everything the run writes, one output frame (slot) at a time, in order:
// the AVI chunk, the log row, the plot's series and the summary.
class Output {
public:
    Output(const Options &o, double fps) : o_(o), fps_(fps) {
        levels_ = o.h263 || o.rates.empty() ? 1 : static_cast<int>(o.rates.size());
        targets_.assign(levels_, 0);
        levelBytes_.assign(levels_, 0);
        levelCoded_.assign(levels_, 0);
        if (!o.rates.empty()) {
            for (int i = 0; i < levels_; ++i) {
                targets_[i] = o.rates[i];
            }
            if (levels_ > 1 && o.layout == "ordinary") {
                targets_[0] = o.rates[1];
            }
        } else if (o.bits >= 0) {
            targets_[0] = o.bits * fps / 1000.0;
        }
    }

    bool Start(std::string *error) {
        if (!o_.log.empty() && !log_.Open(o_.log, levels_)) {
            *error = "cannot write the log '" + o_.log + "'";
            return false;
        }
        return true;
    }

    // The chunk of output frame `slot`; `status` is EncFrame's last return
    // for it. False when the AVI cannot be written.
    bool Write(long slot, const std::vector<uint8_t> &chunk, int status, int retries, bool dropped) {
        if (slot != frames_) {
            error_ = "frame " + std::to_string(slot) + " arrived out of order";
            return false;
        }
        if (!avi_.IsOpen() &&
            !avi_.Open(o_.output, o_.h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL, o_.h263, o_.width, o_.height,
                       fps_, &error_)) {
            return false;
        }
        FrameRecord r;
        r.frame = slot;
        r.status = status;
        r.bytes = static_cast<int64_t>(chunk.size());
        r.time = slot / fps_;
        r.fps = fps_;
        r.dropped = dropped;
        r.retries = retries;
        r.levels.assign(levels_, LevelRecord{});
        if (o_.h263) {
            Describe(chunk, &r.levels[0]);
            r.key = r.levels[0].key;
        } else {
            std::vector<std::vector<uint8_t>> levels;
            SplitChunk(chunk, &levels);
            bool all = !levels.empty();
            int coded = 0;
            for (size_t i = 0; i < levels.size(); ++i) {
                LevelRecord l;
                Describe(levels[i], &l);
                if (i < r.levels.size()) {
                    r.levels[i] = l;
                }
                coded += l.bytes > 0 ? 1 : 0;
                all = all && (l.bytes == 0 || l.key);
            }
            r.key = all && coded > 0;
        }
        for (int i = 0; i < levels_; ++i) {
            r.levels[i].targetKbps = targets_[i];
            levelBytes_[i] += r.levels[i].bytes;
            levelCoded_[i] += r.levels[i].bytes > 0 ? 1 : 0;
        }
        totalBytes_ += r.bytes;
        keys_ += r.key ? 1 : 0;
        retried_ += retries > 0 && !dropped ? 1 : 0;
        dropped_ += dropped ? 1 : 0;
        r.kbps = totalBytes_ * 8.0 * fps_ / static_cast<double>(slot + 1) / 1000.0;
        if (!avi_.Write(chunk.data(), chunk.size(), r.key)) {
            error_ = "cannot write '" + o_.output + "'";
            return false;
        }
        if (log_.IsOpen() && !log_.Write(r)) {
            error_ = "cannot write the log '" + o_.log + "'";
            return false;
        }
        ++frames_;
        if (!o_.plot.empty()) {
            series_.Add(r);
        }
        return true;
    }

    // Closes the files; false with a message when one of them fails.
    bool Finish(std::string *error) {
        if (avi_.IsOpen() && !avi_.Finish(error)) {
            return false;
        }
        if (log_.IsOpen() && !log_.Close()) {
            *error = "cannot write the log '" + o_.log + "'";
            return false;
        }
        return true;
    }
    void Abandon() {
        avi_.Abandon();
        log_.Close();
        if (!o_.log.empty()) {
            std::remove(o_.log.c_str());
        }
    }

    long Frames() const { return frames_; }
    long Keys() const { return keys_; }
    long Retried() const { return retried_; }
    long Dropped() const { return dropped_; }
    double Kbps() const { return Frames() > 0 ? totalBytes_ * 8.0 * fps_ / Frames() / 1000.0 : 0; }
    int Levels() const { return levels_; }
    double Target(int level) const { return targets_[level]; }
    int64_t LevelBytes(int level) const { return levelBytes_[level]; }
    long LevelCoded(int level) const { return levelCoded_[level]; }
    const RateSeries &Series() const { return series_; }
    const std::string &Error() const { return error_; }

private:
    // Bytes, quantiser and intra flag of one level's data (the last picture
    // in it is the one its slot shows).
    static void Describe(const std::vector<uint8_t> &data, LevelRecord *l) {
        l->bytes = static_cast<int64_t>(data.size());
        PictureHeader header;
        if (LastPicture(data.data(), data.size(), &header)) {
            l->quantiser = header.quantiser;
            l->key = header.intra;
        }
    }

    const Options &o_;
    double fps_;
    int levels_;
    std::vector<double> targets_;
    AviWriter avi_;
    FrameLogWriter log_;
    RateSeries series_;  // with --plot only
    long frames_ = 0;
    std::vector<int64_t> levelBytes_;
    std::vector<long> levelCoded_;
    uint64_t totalBytes_ = 0;
    long keys_ = 0, retried_ = 0, dropped_ = 0;
    std::string error_;
};

// Hands pictures to the library and the coded frames to the output. A frame
// that fails ends the library's run; it is coded again in a new run (whose
// first frame is a key frame), at the next coarser quantisers up to 29 under
// a fixed quantiser, once under rate control, and dropped as an empty frame
// when nothing fits. Under frame pairing the held frame goes with the run
// that failed, so it is coded again first.
class Coder {
public:
    Coder(const Options &o, double fps, Output &output)
        : o_(o), fps_(fps), output_(output), builder_(o.source, o.width, o.height), buffer_(QELENC_OUTPUT_BUFFER_BYTES) {
        quantiser_ = o.quantiser != 0 ? o.quantiser : 8;
        fixed_ = o.rates.empty() && o.bits < 0;
        outputHeader_.biCompression = o.h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;
        ApplySettings(o_, fps_, quantiser_);
    }

    // Codes one output frame; false on an error that ends the run (the
    // module cannot start, the output cannot be written).
    bool Code(SlotPicture picture, int32_t step) {
        std::vector<uint8_t> chunk;
        int status = Call(picture, step, &chunk);
        if (Fatal(status)) {
            return false;
        }
        if (status >= 0) {
            return Deliver(picture, chunk, status, 0);
        }
        std::vector<SlotPicture> lost;
        if (holding_) {
            lost.push_back(std::move(held_));
            holding_ = false;
        }
        lost.push_back(std::move(picture));
        for (SlotPicture &p : lost) {
            if (!Retry(p)) {
                return false;
            }
        }
        return true;
    }

    // Codes the held frame of frame pairing at the end: the library codes it
    // together with the next frame, so its picture goes in once more and
    // only the first picture that comes back is kept.
    bool Flush() {
        if (!holding_) {
            return true;
        }
        holding_ = false;
        std::vector<uint8_t> chunk;
        const int status = Call(held_, 1, &chunk);
        if (Fatal(status)) {
            return false;
        }
        if (status < 0) {
            return Retry(held_);
        }
        std::vector<uint8_t> first, rest;
        if (o_.h263) {
            SplitPair(chunk, &first, &rest);
            if (first.empty()) {
                first = chunk;
            }
        } else {
            std::vector<std::vector<uint8_t>> levels, firsts;
            if (!SplitChunk(chunk, &levels)) {
                return DropHeld(status);
            }
            for (const std::vector<uint8_t> &data : levels) {
                std::vector<uint8_t> held;
                SplitPair(data, &held, &rest);
                firsts.push_back(held.empty() ? data : held);
            }
            first = JoinChunk(firsts);
        }
        return Write(held_.slot, first, status, 0, false);
    }

    bool progressShown = false;  // a progress line stands on the terminal

    int FatalStatus() const { return fatal_; }
    bool HasPreview() const { return !preview_.empty(); }
    bool SavePreview(const std::string &path, std::string *error) const {
        return WritePng(path, preview_, o_.width / 2, o_.height / 2, error);
    }

private:
    // EncFrame on a fresh copy of the picture (the preview overwrites the
    // source, and a retry must see the picture as it was). A failure
    // returns QELENC_ERR_ENCODE with the library's run ended.
    int Call(const SlotPicture &picture, int32_t step, std::vector<uint8_t> *chunk) {
        builder_.Build(picture.picture, frame_);
        if (!o_.preview.empty()) {
            frame_.header()->biYPelsPerMeter = 1;
        }
        buffer_[0] = o_.stats ? QELENC_REPORT_MARKER : 0;
        outputHeader_.biSizeImage = 0;
        const int status = EncFrame(frame_.header(), &outputHeader_, frame_.bits.data(), buffer_.data(), step);
        if (status < 0) {
            return status;
        }
        const size_t size = outputHeader_.biSizeImage;
        if (size > kLargestChunk) {
            // More than a module may write: its failure value passed on as
            // a size. The library's run goes on, so end it here.
            CloseEncoder();
            return QELENC_ERR_ENCODE;
        }
        chunk->assign(buffer_.begin(), buffer_.begin() + static_cast<long>(size));
        if (!o_.preview.empty()) {
            preview_ = builder_.PreviewPicture(frame_);
        }
        return status;
    }

    // A start failure: no retry helps.
    bool Fatal(int status) {
        if (status < 0 && status != QELENC_ERR_ENCODE) {
            fatal_ = status;
            return true;
        }
        return false;
    }

    bool Retry(SlotPicture &picture) {
        const int from = quantiser_;
        std::vector<int> attempts;  // the quantisers to try; 0: the run's own settings
        if (fixed_) {
            for (int q = from + 1; q <= kLargestQuantiser; ++q) {
                attempts.push_back(q);
            }
        } else {
            attempts.push_back(0);
        }
        int status = QELENC_ERR_ENCODE;
        int tries = 0;
        for (int q : attempts) {
            if (q != 0) {
                ApplySettings(o_, fps_, q);
            }
            ++tries;
            std::vector<uint8_t> chunk;
            // A frame step of 0: the frame alone, as a key frame.
            status = Call(picture, 0, &chunk);
            if (Fatal(status)) {
                return false;
            }
            if (status >= 0) {
                ApplySettings(o_, fps_, quantiser_);
                Warn(picture.slot, fixed_ ? "the codec module could not fit it at quantiser " + std::to_string(from) +
                                                "; coded at " + std::to_string(q)
                                          : std::string("the codec module failed under rate control; coded again "
                                                        "as the first frame of a new run"),
                     false);
                return Deliver(picture, chunk, status, tries);
            }
        }
        ApplySettings(o_, fps_, quantiser_);
        Warn(picture.slot,
             fixed_ ? "the codec module could not fit it at any quantiser up to 29: dropped (an empty frame keeps "
                      "the timeline; the next frame is a key frame)"
                    : "the codec module failed twice under rate control: dropped (an empty frame keeps the "
                      "timeline; the next frame is a key frame)",
             true);
        return Write(picture.slot, {}, status, tries, true);
    }

    bool Deliver(SlotPicture &picture, const std::vector<uint8_t> &chunk, int status, int retries) {
        if (o_.pairs && chunk.empty() && retries == 0) {
            // Held for the next frame; a frame held before that came back
            // alone was a skipped frame after all.
            if (holding_ && !Write(held_.slot, {}, 0, 0, false)) {
                return false;
            }
            held_ = std::move(picture);
            holding_ = true;
            return true;
        }
        if (holding_) {
            // The held frame's picture arrives in front of this one; it goes
            // back into the held frame's slot.
            holding_ = false;
            std::vector<uint8_t> first, rest;
            if (o_.h263) {
                SplitPair(chunk, &first, &rest);
            } else {
                std::vector<std::vector<uint8_t>> levels, firsts, rests;
                if (SplitChunk(chunk, &levels)) {
                    firsts.resize(levels.size());
                    rests.resize(levels.size());
                    for (size_t i = 0; i < levels.size(); ++i) {
                        SplitPair(levels[i], &firsts[i], &rests[i]);
                    }
                    first = JoinChunk(firsts);
                    rest = JoinChunk(rests);
                } else {
                    return DropHeld(status) && Write(picture.slot, chunk, status, retries, false);
                }
            }
            return Write(held_.slot, first, status, 0, false) && Write(picture.slot, rest, status, retries, false);
        }
        return Write(picture.slot, chunk, status, retries, false);
    }

    // A frame from the module with no level table to take the held picture
    // from: the held frame's slot stays empty, told and counted as dropped.
    bool DropHeld(int status) {
        Warn(held_.slot, "the codec module's frame has no level table to take this held frame from; dropped", true);
        return Write(held_.slot, {}, status, 0, true);
    }

    bool Write(long slot, const std::vector<uint8_t> &chunk, int status, int retries, bool dropped) {
        return output_.Write(slot, chunk, status, retries, dropped);
    }

    // Every drop is told; of the frames coded again, the first few.
    void Warn(long slot, const std::string &what, bool always) {
        constexpr int kToldRetries = 5;
        if (!always && told_ >= kToldRetries) {
            return;
        }
        std::fprintf(stderr, "%sqelenc: warning: frame %ld: %s\n", progressShown ? "\n" : "", slot, what.c_str());
        if (!always && ++told_ == kToldRetries) {
            std::fprintf(stderr, "qelenc: warning: further frames coded again are only counted in the summary\n");
        }
    }

    const Options &o_;
    double fps_;
    Output &output_;
    FrameBuilder builder_;
    SourceFrame frame_;
    std::vector<uint8_t> buffer_;
    BITMAPINFOHEADER outputHeader_{};
    int quantiser_ = 8;
    bool fixed_ = true;
    bool holding_ = false;
    SlotPicture held_;
    std::vector<uint8_t> preview_;
    int fatal_ = 0;
    int told_ = 0;
};

// Where output frames come from: the input's pictures converted to the
// output rate by their times (a file), or one pattern picture per frame.
class Timeline {
public:
    Timeline(PictureSource &source, bool convert, double fps) : source_(source), convert_(convert) {
        const AVRational out = av_d2q(fps, 1001000);
        rate_ = {out.num, out.den};
        inputRate_ = source.FrameRate();
    }

    // The next output frame's picture; false at the end of the input.
    bool Next(Picture *picture) {
        // No picture is held while the next one is decoded but the one that
        // may still fill slots: the decoder's buffers are then reused instead
        // of fresh pages being faulted in for every frame.
        av_frame_unref(picture->frame);
        if (!convert_) {
            return source_.Next(*picture);
        }
        while (repeats_ == 0) {
            if (ended_) {
                return false;
            }
            av_frame_unref(showing_.frame);
            Picture next;
            int64_t time = 0;
            if (source_.Next(next)) {
                time = Time();
                repeats_ = Converter().Push(time);
                last_ = time;
                std::swap(current_, next);
                ++count_;
                if (repeats_ > 0) {
                    // `next` now holds the frame before: it fills the slots.
                    showing_ = std::move(next);
                }
            } else {
                ended_ = true;
                if (count_ == 0) {
                    return false;
                }
                repeats_ = Converter().Finish(last_ + Duration());
                showing_ = std::move(current_);
            }
        }
        --repeats_;
        *picture = showing_;
        return true;
    }

private:
    // The frame's time in the converter's time base: the input's own times,
    // or, where it has none, its count at the input's rate.
    int64_t Time() {
        int64_t time = 0;
        int num = 0, den = 0;
        if (count_ == 0) {
            timed_ = source_.Time(&time, &num, &den);
            if (timed_) {
                base_ = {num, den};
            } else {
                const AVRational in = av_d2q(inputRate_ > 0 ? inputRate_ : 25, 1001000);
                base_ = {in.den, in.num};
            }
        } else if (timed_ && !source_.Time(&time, &num, &den)) {
            time = last_ + Duration();  // a frame without a time follows on
        }
        return timed_ ? time : count_;
    }

    // One input frame in the time base: at the input's rate, or the last
    // step between frames where the rate is unknown.
    int64_t Duration() const {
        if (inputRate_ > 0) {
            const int64_t d = std::llround(base_.den / (base_.num * inputRate_));
            return d > 0 ? d : 1;
        }
        return 1;
    }

    RateConverter &Converter() {
        if (!converter_) {
            converter_.reset(new RateConverter(rate_, base_));
        }
        return *converter_;
    }

    PictureSource &source_;
    bool convert_;
    Rational rate_, base_;
    double inputRate_ = 0;
    bool timed_ = false, ended_ = false;
    int64_t repeats_ = 0, last_ = 0, count_ = 0;
    Picture current_, showing_;
    std::unique_ptr<RateConverter> converter_;
};

// The summary's word on a level whose rate missed its target by more than
// 15 %.
std::string Miss(double kbps, double target) {
    if (target <= 0 || std::fabs(kbps - target) <= 0.15 * target) {
        return "";
    }
    char text[96];
    std::snprintf(text, sizeof text, ", missed its target %.0f by %+.0f %%", target, 100.0 * (kbps - target) / target);
    return text;
}

int Encode(const Options &o) {
    std::string error;
    // Every output checked before any work, as ffmpeg does: none may be the
    // input or another output, which the run would destroy as it writes.
    if (!MayWriteAll({o.output, o.log, o.plot, o.preview}, o.input, o.overwrite, &error)) {
        return Fail(error);
    }
    std::unique_ptr<PictureSource> source(o.input.empty() ? OpenPattern(o.width, o.height)
                                                          : OpenFile(o.input, &error));
    if (!source) {
        return Fail(error);
    }
    if (!o.rates.empty() && o.fps <= 0 && source->FrameRate() <= 0) {
        return Refuse(o.input.empty() ? "--rate needs --fps with the test pattern, which has no frame rate"
                                      : "--rate needs --fps: the input '" + o.input + "' has no frame rate");
    }
    const double fps = o.fps > 0 ? o.fps : (source->FrameRate() > 0 ? source->FrameRate() : 15);
    const long frames = o.frames > 0 ? o.frames : (o.input.empty() ? 150 : -1);

    Output output(o, fps);
    if (!output.Start(&error)) {
        return Fail(error);
    }
    Coder coder(o, fps, output);
    Timeline timeline(*source, !o.input.empty(), fps);
    CatchSignals();

    const bool progress = !o.quiet && isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    double encodeSeconds = 0;
    long submitted = 0;
    bool ok = true;
    SlotPicture picture;
    while (ok && stopSignal == 0 && (frames < 0 || submitted < frames) && timeline.Next(&picture.picture)) {
        picture.slot = submitted;
        const int32_t step = (o.keyint > 0 && submitted % o.keyint == 0) ? 0 : 1;
        const auto before = std::chrono::steady_clock::now();
        ok = coder.Code(picture, step);
        encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ++submitted;
        if (progress && (submitted % 10 == 0)) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\rframe %6ld  %7.1f fps  %8.1f kbit/s", submitted,
                         elapsed > 0 ? submitted / elapsed : 0, output.Kbps());
            coder.progressShown = true;
        }
    }
    if (ok) {
        const auto before = std::chrono::steady_clock::now();
        ok = coder.Flush();
        encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    }
    if (progress && coder.progressShown) {
        std::fprintf(stderr, "\n");
    }
    CloseEncoder();
    const int signal = stopSignal;
    if (signal != 0) {
        std::fprintf(stderr, "qelenc: received signal %d: finishing '%s' with its %ld frames\n", signal,
                     o.output.c_str(), output.Frames());
    }

    if (output.Frames() == 0) {
        output.Abandon();
        if (!ok && coder.FatalStatus() != 0) {
            return Fail(StatusMessage(coder.FatalStatus(), o));
        }
        if (!ok) {
            return Fail(output.Error());
        }
        return signal != 0 ? kExitSignal : Fail("the input has no frames");
    }
    // Whatever ended the run, the frames written stay, in a whole file.
    int exit = signal != 0 ? kExitSignal : 0;
    if (!ok) {
        Fail((coder.FatalStatus() != 0 ? StatusMessage(coder.FatalStatus(), o) : output.Error()) +
             "; the frames so far are kept in '" + o.output + "'");
        exit = kExitFailure;
    }
    if (!output.Finish(&error)) {
        return Fail(error);
    }
    if (!o.preview.empty()) {
        if (!coder.HasPreview()) {
            Fail("no frame was coded, so there is no preview for '" + o.preview + "'");
            exit = kExitFailure;
        } else if (!coder.SavePreview(o.preview, &error)) {
            Fail(error);
            exit = kExitFailure;
        }
    }

    const long coded = output.Frames();
    const double kbps = output.Kbps();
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
                o.output.c_str(), coded, output.Keys(), o.width, o.height, SourceFormatName(o.source),
                o.h263 ? "h263" : "tmsl", kbps, target.c_str(), encodeSeconds > 0 ? coded / encodeSeconds : 0.0);
    if (output.Retried() > 0 || output.Dropped() > 0) {
        std::printf("qelenc: %ld frames coded again in a new run (as key frames), %ld dropped\n", output.Retried(),
                    output.Dropped());
    }
    // Per level: rate, coded and skipped frames, and a target missed.
    for (int level = 0; level < output.Levels(); ++level) {
        const int64_t bytes = output.LevelBytes(level);
        const long withPicture = output.LevelCoded(level);
        const double levelKbps = bytes * 8.0 * fps / coded / 1000.0;
        const std::string miss = Miss(levelKbps, output.Target(level));
        if (output.Levels() > 1 || !o.h263) {
            std::printf("  level %d: %.1f kbit/s, %ld coded, %ld skipped%s\n", level, levelKbps, withPicture,
                        coded - withPicture, miss.c_str());
        } else if (!miss.empty()) {
            std::printf("qelenc: %.1f kbit/s%s\n", levelKbps, miss.c_str());
        }
    }
    if (!o.plot.empty() && !DrawRatePlot(o.plot, o.output, output.Series(), &error)) {
        Fail(error);
        exit = kExitFailure;
    }
    if (o.stats) {
        std::printf("%s", ReadReport().c_str());
    }
    return exit;
}

} // namespace
} // namespace qelenc_tool

int main(int argc, char **argv) {
    using namespace qelenc_tool;
    // The codec modules' encoders warn about coefficients they clip; only
    // errors are worth a user's attention.
    av_log_set_level(AV_LOG_ERROR);
#if defined(__GLIBC__)
    // Every frame's packet and picture (about 150 KB at 352 x 288) is freed
    // at the top of the heap before the next is allocated; glibc would hand
    // the memory back each time and fault it in again, a syscall pair and
    // dozens of page faults a frame. A few megabytes kept cost nothing.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
#endif
    if (argc >= 2 && std::strcmp(argv[1], "split") == 0) {
        Overwrite overwrite = Overwrite::Ask;
        std::string path;
        bool bad = false;
        for (int i = 2; i < argc; ++i) {
            if (OverwriteFlag(argv[i], &overwrite)) {
                continue;
            }
            if (argv[i][0] != '-' && path.empty()) {
                path = argv[i];
            } else {
                bad = true;
            }
        }
        if (bad || path.empty()) {
            return Fail("usage: qelenc split [-y|-n] FILE.avi", kExitUsage);
        }
        return SplitLevels(path, overwrite);
    }
    if (argc >= 2 && std::strcmp(argv[1], "plot") == 0) {
        return PlotCommand(argc, argv);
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
