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
    // More than the threads' count of chunks in a long run, so that the
    // output grows as it goes and a slow chunk holds up less.
    long length = frames > 0 ? std::min((frames + threads - 1) / threads, kLongestShare) : 0;
    if (keyint > 0) {
        // Whole intervals: no key frame is added.
        const long intervals = std::max<long>(1, (length + keyint - 1) / keyint);
        return intervals * keyint;
    }
    return std::max(length, std::max<long>(least, 1));
}

} // namespace qelenc_tool
