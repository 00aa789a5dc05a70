// How long the chunks of a run under --threads are.
#pragma once

namespace qelenc_tool {

// Without --keyint a chunk is long enough that the key frame beginning it
// costs at most kKeyFrameShare of its bytes: the first kProbeFrames frames
// are coded as a run of their own, and a key frame's bytes beyond the mean
// delta frame's, K - D, must be at most kKeyFrameShare of L delta frames,
// L >= (K - D) / (kKeyFrameShare D); from kShortestChunk to kLongestChunk
// frames (docs/measurements.md has the clips it was checked on).
constexpr double kKeyFrameShare = 0.02;
constexpr int kProbeFrames = 24;
constexpr long kShortestChunk = 30, kLongestChunk = 1500;

// The chunk length that the probe's frame sizes ask for: `key` bytes of the
// first frame, `delta` the mean of the others'.
long BudgetLength(double key, double delta);

// The frames a chunk holds: with `keyint` a multiple of it, so that chunks
// begin where key frames fall anyway; otherwise at least `least`. `frames`
// (-1: unknown) shared out over `threads` where that gives longer chunks,
// in equal shares of at most 1000 frames.
long ChunkLength(int keyint, long frames, int threads, long least);

} // namespace qelenc_tool
