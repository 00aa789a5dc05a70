#include "chunk_plan.h"

#include <algorithm>
#include <cmath>

namespace qelenc_tool {

namespace {

constexpr long kLongestShare = 1000;  // frames a thread's share of a known length may give a chunk

} // namespace

long BudgetLength(double key, double delta) {
    if (!(delta > 0) || key <= delta) {
        return kShortestChunk;
    }
    const double length = std::ceil((key - delta) / (kKeyFrameShare * delta));
    return length >= kLongestChunk ? kLongestChunk : std::max(kShortestChunk, static_cast<long>(length));
}

long ChunkLength(int keyint, long frames, int threads, long least) {
    // Every thread gets the same number of chunks of a known length, none
    // past kLongestShare frames, so that the output grows as it goes and a
    // slow chunk holds up less.
    long length = 0;
    if (frames > 0) {
        const long share = (frames + threads - 1) / threads;
        const long waves = (share + kLongestShare - 1) / kLongestShare;
        length = (frames + threads * waves - 1) / (threads * waves);
    }
    if (keyint > 0) {
        // Whole intervals: no key frame is added.
        const long intervals = std::max<long>(1, (length + keyint - 1) / keyint);
        return intervals * keyint;
    }
    return std::max(length, std::max<long>(least, 1));
}

} // namespace qelenc_tool
