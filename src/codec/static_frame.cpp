#include "codec/static_frame.h"

#include <cstdlib>
#include <cstring>

#include "convert/kernels.h"

namespace qelenc::codec {

namespace {

constexpr uint32_t kChangedThreshold = 10;

SavedFrameAllocator allocateSavedFrame = std::calloc;

// A zero-filled copy of `length` bytes (one byte for a length of 0).
bool AllocateSavedFrame(state::Run &run, uint32_t length) {
    run.savedFrame = static_cast<uint8_t *>(allocateSavedFrame(length != 0 ? length : 1, 1));
    run.savedFrameLength = run.savedFrame != nullptr ? length : 0;
    return run.savedFrame != nullptr;
}

} // namespace

StaticFrameOutcome DetectStaticFrame(state::Run &run, const uint8_t *sourceBits, uint32_t length,
                                     bool keyFrameRequested) {
    if (run.savedFrame == nullptr && !AllocateSavedFrame(run, length)) {
        return StaticFrameOutcome::NoCopy;
    }
    bool changed = keyFrameRequested;
    if (!changed) {
        // A frame of another length cannot be compared with the copy: it
        // counts as changed and the copy takes its length. Every byte is
        // compared, with no early exit at the threshold.
        changed = length != run.savedFrameLength ||
                  SumAbsoluteDifferences(run.savedFrame, sourceBits, length) >= kChangedThreshold;
    }
    if (!changed) {
        return StaticFrameOutcome::Unchanged;
    }
    if (length != run.savedFrameLength) {
        ReleaseSavedFrame(run);
        if (!AllocateSavedFrame(run, length)) {
            return StaticFrameOutcome::NoCopy;
        }
    }
    std::memcpy(run.savedFrame, sourceBits, length);
    return StaticFrameOutcome::Changed;
}

uint32_t SumAbsoluteDifferences(const uint8_t *a, const uint8_t *b, uint32_t length) {
    return convert::CurrentKernels().sumAbsoluteDifferences(a, b, length);
}

void SetSavedFrameAllocator(SavedFrameAllocator allocator) {
    allocateSavedFrame = allocator != nullptr ? allocator : std::calloc;
}

void ReleaseSavedFrame(state::Run &run) {
    std::free(run.savedFrame);
    run.savedFrame = nullptr;
    run.savedFrameLength = 0;
}

} // namespace qelenc::codec
