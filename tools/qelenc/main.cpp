// qelenc: encodes video through qelenc32 and a codec module.
//
//   qelenc [options] [-i INPUT] [-o OUTPUT]  encode INPUT (or the built-in pattern)
//   qelenc split [-y|-n] FILE.avi            one H.263 AVI per level of a TMSL file
//   qelenc plot LOG.csv -o FILE.png          a picture of the rate from a --log
//   qelenc join A.avi B.avi ... -o OUT.avi   chunk files (--start, --frames) as one stream
//
// options.cpp reads the command line, encode.cpp runs the encode loop over
// timeline.cpp (the input's pictures at the output rate), coder.cpp (the
// library's calls and retries) and run_output.cpp (the stream, the log and
// the summary's totals).
#include <cstring>
#include <string>
#if defined(__GLIBC__)  // known once a C library header is in
#include <malloc.h>
#endif

extern "C" {
#include <libavutil/log.h>
}

#include "encode.h"
#include "file_system.h"
#include "join.h"
#include "levels.h"
#include "library.h"
#include "messages.h"
#include "options.h"
#include "outputs.h"
#include "plot.h"

namespace qelenc_tool {
namespace {

int SplitCommand(int argc, char **argv) {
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
    // The library reads the file's level tables and pictures.
    std::string error;
    if (!LoadEncoderLibrary(&error)) {
        return Fail(error);
    }
    return SplitLevels(path, overwrite);
}

} // namespace
} // namespace qelenc_tool

int main(int argc, char **argv) {
    using namespace qelenc_tool;
    UseUtf8Arguments(&argc, &argv);
    // The codec modules' encoders warn about coefficients they clip; only
    // errors are worth a user's attention.
    av_log_set_level(AV_LOG_ERROR);
#if defined(__GLIBC__)
    // Every frame's packet and picture (about 150 KB at 352 x 288, 600 KB at
    // 704 x 576) is freed before the next is allocated; glibc would map the
    // larger blocks afresh or hand the top of the heap back each time and
    // fault the pages in again, a syscall pair and up to a hundred and fifty
    // page faults a frame. Blocks up to 8 MB (a 1920 x 1080 RGB picture)
    // stay in the heap, and a few megabytes kept at its top cost nothing.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
#endif
    if (argc >= 2 && std::strcmp(argv[1], "split") == 0) {
        return SplitCommand(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "join") == 0) {
        // The library reads the chunks' level tables and pictures.
        std::string error;
        if (!LoadEncoderLibrary(&error)) {
            return Fail(error);
        }
        return JoinCommand(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "plot") == 0) {
        return PlotCommand(argc, argv);
    }
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    if (options.verbosity == Verbosity::Quiet) {
        av_log_set_level(AV_LOG_QUIET);
    }
    std::string error;
    if (!LoadEncoderLibrary(&error)) {
        return Fail(error);
    }
    return Encode(options);
}
