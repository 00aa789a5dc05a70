// What the library knows of each codec module: one descriptor a module, so
// that a module more is one descriptor more (and its folder in modules/).
#pragma once

#include <cstdint>

namespace qelenc::state {

// How rate control drives the module: one level whose quantiser goes in
// CodecParams (the H.263 path, its own limits and failure retry), or the
// level header's quantisers for up to 12 levels.
enum class RateFlavour : int16_t { H263, Levels };

struct CodecDescriptor {
    uint32_t outputCompression;  // the output header's code that picks it
    const char *fileName;        // looked up by this bare name
    const char *loadFailureText; // the load-failure message
    const char *reportName;      // its line in the statistics report
    int16_t lumaRowPad;          // bytes past each row of its frame buffers
    int16_t chromaRowPad;
    RateFlavour rateFlavour;
    bool levelTable;             // may put a level-size table before its frame
};

// The descriptor of an output code; null for a code no module has.
const CodecDescriptor *CodecDescriptorOf(uint32_t outputCompression);

// Every descriptor, and how many.
const CodecDescriptor *CodecDescriptors(int *count);

} // namespace qelenc::state
