#include "codec/static_frame.h"

#include <cstdlib>
#include <cstring>

#include "state/encoder_state.h"
#include "convert/path.h"

namespace qelenc::codec {

namespace {

constexpr uint32_t kChangedThreshold = 10;

SavedFrameAllocator allocateSavedFrame = std::calloc;

// A zero-filled copy of `length` bytes (one byte for a length of 0).
bool AllocateSavedFrame(uint32_t length) {
    state::Run &run = state::run;
    run.savedFrame = static_cast<uint8_t *>(allocateSavedFrame(length != 0 ? length : 1, 1));
    run.savedFrameLength = run.savedFrame != nullptr ? length : 0;
    return run.savedFrame != nullptr;
}

} // namespace

void DetectStaticFrame(const uint8_t *sourceBits, uint32_t length) {
    state::Run &run = state::run;
    state::Frame &frame = state::frame;

    if (run.savedFrame == nullptr && !AllocateSavedFrame(length)) {
        frame.keyFrame = -1;
        return;
    }
    if (frame.keyFrame == 0) {
        if (length != run.savedFrameLength) {
            // A frame of another length cannot be compared with the copy: it
            // counts as changed and the copy takes its length.
            frame.keyFrame = 1;
        } else {
            // Every byte is compared, with no early exit at the threshold.
            const uint32_t sum = SumAbsoluteDifferences(run.savedFrame, sourceBits, length);
            frame.keyFrame = sum >= kChangedThreshold ? 1 : 0;
        }
    }
    if (frame.keyFrame == 1) {
        if (length != run.savedFrameLength) {
            ReleaseSavedFrame();
            if (!AllocateSavedFrame(length)) {
                frame.keyFrame = -1;
                return;
            }
        }
        std::memcpy(run.savedFrame, sourceBits, length);
    }
}

uint32_t SumAbsoluteDifferences(const uint8_t *a, const uint8_t *b, uint32_t length) {
    if (convert::UseAvx2()) {
        return SumAbsoluteDifferencesAvx2(a, b, length);
    }
    if (convert::UseSse2()) {
        return SumAbsoluteDifferencesSse2(a, b, length);
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int difference = a[i] - b[i];
        sum += static_cast<uint32_t>(difference < 0 ? -difference : difference);
    }
    return sum;
}

void SetSavedFrameAllocator(SavedFrameAllocator allocator) {
    allocateSavedFrame = allocator != nullptr ? allocator : std::calloc;
}

void ReleaseSavedFrame() {
    state::Run &run = state::run;
    std::free(run.savedFrame);
    run.savedFrame = nullptr;
    run.savedFrameLength = 0;
}

} // namespace qelenc::codec
