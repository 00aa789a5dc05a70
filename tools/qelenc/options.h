// The command line of an encoding run: what the user asked for, read and
// checked before any file is opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "messages.h"
#include "outputs.h"
#include "source.h"

namespace qelenc_tool {

constexpr int kSmallestQuantiser = 4;
constexpr int kLargestQuantiser = 29;
constexpr int kDefaultQuantiser = 8;
constexpr int kLargestWidth = 352, kLargestHeight = 288;
constexpr int kSizeStep = 16;  // both sides of a frame are multiples of it

enum class Layout { Base, Ordinary };

// H.263's picture clock: no stream carries more pictures a second.
constexpr AVRational kHighestStreamFps{30000, 1001};

struct Options {
    std::string input;
    std::string inputFormat;   // -f before -i: the demuxer's name, else libavformat probes
    std::string output = "out.avi";
    std::string outputFormat;  // -f: the container's name, else the output's extension tells it
    bool sizeGiven = false;     // else the input's size, or the pattern's 176x144
    int width = 0, height = 0;
    bool sourceGiven = false;  // else the input's pixels choose (SourceFor)
    SourceFormat source = SourceFormat::Bgr24;
    bool h263 = true;
    int quantiser = 0;        // 0: not given
    int bits = -1;            // -1: not given
    std::vector<int> rates;   // kbit/s per level
    bool layoutGiven = false;
    Layout layout = Layout::Base;
    AVRational fps{0, 1};     // 0: the input's, or the pattern's 15
    bool intraOnly = false, changedOnly = false, pairs = false, stats = false, quiet = false;
    int keyint = 0;
    long frames = -1;
    long start = 0;            // the first output frame to code (--start), counted in the cut
    bool startGiven = false;   // a chunk of its own: one run, one thread unless --threads
    InputCut cut;              // -ss, -t, -to
    bool audio = true;         // -an: false
    bool autorotate = true;    // --no-autorotate: false
    int threads = 0;           // --threads, -threads; 0: not given (the cores the process may run on)
    std::string preview, log, plot;
    std::string preset, codecOptions;  // for the codec module, empty when not given
    std::string profile;               // the module's profile=NAME, empty when not given
    Overwrite overwrite = Overwrite::Ask;
    Verbosity verbosity = Verbosity::Info;
};

// Every option, on `to`.
void Usage(FILE *to);

// Reads the command line into `o`; returns -1 to go on, else the exit code
// (0 after --help or --version), the reason told on stderr.
int ParseOptions(int argc, char **argv, Options *o);

// A frame rate as the user writes it: "15", "12.5", "30000/1001", and the
// rates of 1000/1001 clocks by their usual decimals ("29.97", "23.976",
// "59.94"); false unless it lies from 1 to 1000.
bool ParseFrameRate(const std::string &text, AVRational *rate);

// The user's rates as SetEncEx takes them: under the ordinary layout level 0
// takes level 1's rate, which a rate of 0 asks for.
std::vector<int> LibraryRates(const Options &o);

// The codec options of the run, joined as <qelenc/limits.h> says: the text
// of QELENC_CODEC_OPTIONS (`variable`, null when unset) first, then
// preset=NAME, then profile=NAME, then --codec-opts, so that the later of
// two equal keys wins; empty when none of them gives any.
std::string JoinCodecOptions(const char *variable, const Options &o);

// JoinCodecOptions with the process's own QELENC_CODEC_OPTIONS.
std::string CodecOptions(const Options &o);

} // namespace qelenc_tool
