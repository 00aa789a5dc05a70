// Static-frame detection: which delta-frame requests differ enough from the
// last kept source to become key frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/encoder_state.h"

namespace qelenc::codec {

enum class StaticFrameOutcome {
    Unchanged,  // a delta frame
    Changed,    // a key frame, now the saved copy
    NoCopy,     // the saved copy could not be allocated
};

// Compares the frame with the run's saved copy, which a changed frame
// replaces. A frame the host asked to be a key frame is saved without
// comparison.
StaticFrameOutcome DetectStaticFrame(state::Run &run, const uint8_t *sourceBits, uint32_t length,
                                     bool keyFrameRequested);

// The comparison: the sum of |a[i] - b[i]| over `length` bytes, in 32 bits.
uint32_t SumAbsoluteDifferences(const uint8_t *a, const uint8_t *b, uint32_t length);

// Frees the saved copy at the end of a run.
void ReleaseSavedFrame(state::Run &run);

// Tests only: the allocator of the saved copy (calloc's signature); null
// restores calloc. Not exported by the DLL.
using SavedFrameAllocator = void *(*)(size_t count, size_t size);
void SetSavedFrameAllocator(SavedFrameAllocator allocator);

} // namespace qelenc::codec
