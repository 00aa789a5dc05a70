// Chunked encoding (--threads N): the output's timeline cut into chunks, each
// coded from a key frame as a run of its own in an encoder context of its
// own with the user's settings, on N threads at once; the chunks' frames go
// into the one output in order, as a single run writes them.
//
// Where the pictures come from: a file that can be sought, and the pattern,
// are opened afresh by each chunk and sought to its first frame (the
// pictures a reading from the start gives: Timeline::Start); a pipe or other
// input that cannot be sought is read by one reader into a window that
// holds at most kWindowBytesPerThread of decoded pictures per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "chunk_plan.h"
#include "options.h"
#include "progress.h"
#include "run_output.h"
#include "source.h"

namespace qelenc_tool {

// The pipe reader's window: decoded pictures per thread.
constexpr int64_t kWindowBytesPerThread = 24 << 20;

// What coding the frames came to.
struct CodingOutcome {
    bool ok = true;
    int fatal = 0;                 // a start failure's status, 0 for none
    std::string fatalReason;       // the library's reason for it
    std::vector<uint8_t> preview;  // the library's preview of the last frame
    double seconds = 0;            // time spent coding
    std::string error;             // why it failed, when neither the start nor the output says
    std::string refusal;           // a codec module that coded none of a run's frames, in words
};

// Codes `frames` output frames (-1: to the end of the input) from o.start
// on `threads` threads into `output`.
CodingOutcome CodeChunks(const Options &o, AVRational fps, long frames, PictureSource &source, Output &output,
                         int threads, Progress &progress);

} // namespace qelenc_tool
