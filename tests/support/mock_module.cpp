/*
 * Answers the ENC_ calls from one global MockState, which a test sets up beforehand and reads back
 * afterwards, or, under MOCK_SHARED, from a table of per-block records behind a mutex. ENC_Init
 * allocates sentinel-filled planes, and ENC_Frame hashes the pictures reached through planesA and
 * planesB: the plain build records the hashes, the shared build derives its output bytes from
 * them. MOCK_H263 adds row padding, and the MOCK_NO_ macros leave exports out of the plain build.
 * In the shared build ENC_Init must come first, since a frame for a block that is not live fails.
 */
#include "mock_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef MOCK_SHARED
#include <mutex>
#endif

#if defined(_WIN32)
#define MOCK_EXPORT extern "C" __declspec(dllexport)
#else
#define MOCK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

#ifdef MOCK_H263
// Extra bytes per row. A 176-wide picture gets a luma stride of 208 and a chroma stride of 88 + 16
// = 104.
constexpr int kLumaPad = 32;
constexpr int kChromaPad = 16;
#else
constexpr int kLumaPad = 0;
constexpr int kChromaPad = 0;
#endif

// Default answers: ENC_Init returns 0 and supplies both buffers, every frame
// returns 100 bytes.
mock::MockState DefaultState() {
    // The empty braces zero every field, so the hooks are null and scriptLength is 0; frames then
    // fall through to defaultResult.
    mock::MockState s{};
    s.supplyPlanes = 1;
    s.defaultResult = 100;
    s.padded = kLumaPad != 0 ? 1 : 0;
    return s;
}

mock::MockState state = DefaultState();
#ifdef MOCK_SHARED
mock::SharedRecords shared{};
// Guards `shared` and its block records, but not `state`.
std::mutex sharedLock;
#endif

// Works on a buffer that was never allocated, as free accepts null. Clearing the struct drops the
// plane pointers too, so a second call does nothing.
void FreeBuffer(mock::FrameBuffer &buffer) {
    std::free(buffer.block);
    buffer = mock::FrameBuffer{};
}

// One frame buffer at the contract's strides, with guard bytes on both sides;
// every byte, padding and guards included, starts as the sentinel.
[[maybe_unused]] void AllocateBuffer(mock::FrameBuffer &buffer, int width, int height) {
    // The old block goes first, so a repeated ENC_Init does not leak. A width or height of zero or
    // less then leaves the buffer empty with null planes.
    FreeBuffer(buffer);
    if (width <= 0 || height <= 0) {
        return;
    }
    // For 176 x 144 with H.263 padding: luma 144 * 208 = 29952, each chroma plane 72 * 104 = 7488,
    // and with four guards of 64 the block is 45184 bytes. The guards lie before Y, between Y and
    // U, between U and V, and after V.
    const size_t lumaBytes = static_cast<size_t>(height) * (width + kLumaPad);
    const size_t chromaBytes = static_cast<size_t>(height / 2) * (width / 2 + kChromaPad);
    buffer.blockBytes = lumaBytes + 2 * chromaBytes + 4 * mock::kGuardBytes;
    buffer.block = static_cast<uint8_t *>(std::malloc(buffer.blockBytes));
    std::memset(buffer.block, mock::kSentinel, buffer.blockBytes);
    buffer.planes.y = buffer.block + mock::kGuardBytes;
    buffer.planes.u = buffer.planes.y + lumaBytes + mock::kGuardBytes;
    buffer.planes.v = buffer.planes.u + chromaBytes + mock::kGuardBytes;
}

// Continues the given hash over the first `bytes` bytes of each row. Padding is stepped over, so
// what it holds cannot change the result.
[[maybe_unused]] uint32_t HashRows(uint32_t hash, const uint8_t *plane, int rows, int bytes, int stride) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < bytes; ++c) {
            hash = (hash ^ plane[static_cast<size_t>(r) * stride + c]) * 16777619u;
        }
    }
    return hash;
}

// Chains one hash through Y, U and V, so exchanging differing chroma planes changes it. The size
// is read from params at the time of the call and must still fit the buffers; an absent set or
// plane gives 0 without a read.
[[maybe_unused]] uint32_t HashPicture(const CodecParams *params, const PlaneSet *planes) {
    if (planes == nullptr || planes->y == nullptr || planes->u == nullptr || planes->v == nullptr) {
        return 0;
    }
    const int width = params->width;
    const int height = params->height;
    uint32_t hash = 2166136261u;
    hash = HashRows(hash, planes->y, height, width, width + kLumaPad);
    hash = HashRows(hash, planes->u, height / 2, width / 2, width / 2 + kChromaPad);
    hash = HashRows(hash, planes->v, height / 2, width / 2, width / 2 + kChromaPad);
    return hash;
}

// The buffers outlive ENC_Finish, so that a test can read them after a run;
// they go when the module is unloaded.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        FreeBuffer(state.bufferA);
        FreeBuffer(state.bufferB);
#ifdef MOCK_SHARED
        for (mock::SharedBlock &b : shared.blocks) {
            FreeBuffer(b.bufferA);
            FreeBuffer(b.bufferB);
        }
#endif
    }
} releaseAtUnload;

#ifdef MOCK_SHARED
// The block's record, a free one made its own if it has none yet; null when
// every record is taken.
mock::SharedBlock *BlockOf(const CodecParams *params) {
    // Only remembered during the search and claimed once no record matches, so a block cannot end
    // up with two. The caller must hold sharedLock. Records are keyed by address: a new block at
    // an old address continues the old record.
    mock::SharedBlock *free = nullptr;
    for (mock::SharedBlock &b : shared.blocks) {
        if (b.params == params) {
            return &b;
        }
        if (b.params == nullptr && free == nullptr) {
            free = &b;
        }
    }
    if (free != nullptr) {
        free->params = params;
    }
    return free;
}

// The same step as in HashRows, but taking a whole 32-bit value at once.
uint32_t Mix(uint32_t hash, uint32_t value) { return (hash ^ value) * 16777619u; }

// A frame whose bytes follow from the picture, the block's fields and the
// level header: the header's level count picks a level-size table (each
// level's length falls with its quantiser byte, 0 for a skipped level) or a
// single frame at the quantiser of byte 1 (of CodecParams when byte 0 is 0).
uint16_t SharedFrame(const CodecParams *params, uint8_t *output, int32_t frameStep, const char *options) {
    // Copied first because the frame is written over the same bytes. All 16 are mixed into the
    // hash, so bytes beyond the level count also affect the frame.
    uint8_t header[mock::kRecordedHeaderBytes];
    std::memcpy(header, output, sizeof header);
    uint32_t hash = HashPicture(params, params->planesA);
    hash = Mix(hash, HashPicture(params, params->planesB));
    hash = Mix(hash, static_cast<uint32_t>(params->quantiser));
    hash = Mix(hash, params->frameStep);
    hash = Mix(hash, static_cast<uint32_t>(frameStep));
    for (uint8_t b : header) {
        hash = Mix(hash, b);
    }
    for (const char *c = options; *c != '\0'; ++c) {
        hash = Mix(hash, static_cast<uint8_t>(*c));
    }
    // The top bit of byte 0 is not part of the count: 0x83 means three levels.
    const int levels = header[0] & 0x7F;
    int at = 0;
    if (levels >= 2 && levels <= QELENC_MAX_LEVELS) {
        output[at++] = static_cast<uint8_t>(levels + QELENC_LEVEL_TABLE_BIAS);
        for (int i = 0; i < levels; ++i) {
            // A quantiser of 0 counts as 1, which keeps the division below valid.
            const int q = header[1 + i] > 0 ? header[1 + i] : 1;
            // The numerator doubles per level up to level 2: there, quantiser 10 gives 24000 / 10
            // = 2400 bytes plus 0 to 63 from the hash.
            const int length = header[1 + i] == QELENC_LEVEL_SKIPPED
                                   ? 0
                                   : (mock::kSharedFrameNumerator << (i > 2 ? 2 : i)) / q + static_cast<int>(hash % 64);
            // The length goes out low byte first, then that many bytes cycling through the four
            // bytes of the hash.
            output[at++] = static_cast<uint8_t>(length);
            output[at++] = static_cast<uint8_t>(length >> 8);
            for (int k = 0; k < length; ++k) {
                output[at++] = static_cast<uint8_t>(hash >> (8 * (k % 4)));
            }
        }
        return static_cast<uint16_t>(at);
    }
    const int q = header[0] == 0 ? params->quantiser : header[1];
    // Quantiser 8 gives 6000 / 8 = 750 bytes plus 0 to 255 from the hash.
    const int length = mock::kSharedFrameNumerator / (q > 0 ? q : 1) + static_cast<int>(hash % 256);
    for (int k = 0; k < length; ++k) {
        output[k] = static_cast<uint8_t>(hash >> (8 * (k % 4)));
    }
    return static_cast<uint16_t>(length);
}
#endif

} // namespace

// The pointer stays valid across MockReset, which assigns to the same object.
MOCK_EXPORT mock::MockState *MockGetState() { return &state; }

// Back to the state of a freshly loaded module; the shared variant's block
// records too, unless a run still holds one.
MOCK_EXPORT void MockReset() {
    // Must come before the assignment, which would overwrite the only pointers to these blocks.
    // Hooks and scripts are cleared as well, so a test sets them after the reset.
    FreeBuffer(state.bufferA);
    FreeBuffer(state.bufferB);
    state = DefaultState();
#ifdef MOCK_SHARED
    const std::lock_guard<std::mutex> hold(sharedLock);
    // A live block's plane sets still point into its buffers, so freeing them here would leave
    // that run with dangling planes.
    if (shared.liveBlocks == 0) {
        for (mock::SharedBlock &b : shared.blocks) {
            FreeBuffer(b.bufferA);
            FreeBuffer(b.bufferB);
        }
        shared = mock::SharedRecords{};
    }
#endif
}

#ifdef MOCK_SHARED
MOCK_EXPORT mock::SharedRecords *MockSharedRecords() { return &shared; }

MOCK_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    const std::lock_guard<std::mutex> hold(sharedLock);
    shared.initCalls += 1;
    mock::SharedBlock *block = BlockOf(params);
    if (block == nullptr) {
        return -1;
    }
    block->initCalls += 1;
    // A second ENC_Init without a finish does not count the block as live twice, yet it does
    // replace both buffers, so plane pointers from the first call become stale.
    if (block->live == 0) {
        block->live = 1;
        shared.liveBlocks += 1;
        shared.mostLiveBlocks = shared.liveBlocks > shared.mostLiveBlocks ? shared.liveBlocks : shared.mostLiveBlocks;
    }
    AllocateBuffer(block->bufferA, params->width, params->height);
    AllocateBuffer(block->bufferB, params->width, params->height);
    *params->planesA = block->bufferA.planes;
    *params->planesB = block->bufferB.planes;
    return 0;
}

MOCK_EXPORT uint16_t QELENC_STDCALL ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    char options[sizeof mock::SharedBlock{}.options];
    {
        // The lock covers only the bookkeeping and the copy of the options. SharedFrame runs
        // outside it, so frames of different blocks can overlap; the same block must not be
        // finished meanwhile, as that frees its planes.
        const std::lock_guard<std::mutex> hold(sharedLock);
        shared.frameCalls += 1;
        mock::SharedBlock *block = BlockOf(params);
        if (block == nullptr || block->live == 0) {
            return QELENC_MODULE_FAILED;
        }
        block->frameCalls += 1;
        std::memcpy(options, block->options, sizeof options);
    }
    return SharedFrame(params, outputBuffer, frameStep, options);
}

// Options are kept per block and change its frames' bytes; an option
// "refuse=..." is refused with its value as the reason.
MOCK_EXPORT int16_t QELENC_STDCALL ENC_SetOptions(CodecParams *params, const char *options, char *error,
                                                  int32_t errorSize) {
    const std::lock_guard<std::mutex> hold(sharedLock);
    mock::SharedBlock *block = BlockOf(params);
    if (block == nullptr) {
        return -1;
    }
    // Found anywhere in the text: "refuse=bad rate" reports "bad rate", the 7 skipping the key. A
    // refusal leaves the options kept earlier unchanged.
    const char *refusal = std::strstr(options, "refuse=");
    if (refusal != nullptr) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s", refusal + 7);
        return -1;
    }
    std::snprintf(block->options, sizeof block->options, "%s", options);
    return 0;
}

MOCK_EXPORT void QELENC_STDCALL ENC_FinishParams(CodecParams *params) {
    const std::lock_guard<std::mutex> hold(sharedLock);
    shared.finishParamsCalls += 1;
    mock::SharedBlock *block = BlockOf(params);
    if (block == nullptr) {
        return;
    }
    block->finishCalls += 1;
    // Cleared so that a later run of the same block does not inherit these options.
    block->options[0] = '\0';
    // A finish without a matching ENC_Init must not lower liveBlocks, which MockReset relies on.
    if (block->live != 0) {
        block->live = 0;
        shared.liveBlocks -= 1;
    }
    FreeBuffer(block->bufferA);
    FreeBuffer(block->bufferB);
    // The record stays, so a test reads it after the run; a later run of
    // the same block counts on in it.
}

MOCK_EXPORT void QELENC_STDCALL ENC_Finish() {
    const std::lock_guard<std::mutex> hold(sharedLock);
    shared.finishCalls += 1;
}
#else

#ifndef MOCK_NO_INIT
MOCK_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    state.initCalls += 1;
    // Runs after the count but before the rest, so the hook sees this call counted and can still
    // change supplyPlanes or initResult for it.
    if (state.initHook != nullptr) {
        state.initHook(state.hookContext);
    }
    state.initParams = *params;
    state.lumaStride = params->width + kLumaPad;
    state.chromaStride = params->width / 2 + kChromaPad;
    AllocateBuffer(state.bufferA, params->width, params->height);
    AllocateBuffer(state.bufferB, params->width, params->height);
    // When supplyPlanes is 0 the buffers exist but the caller's plane sets are left alone. A
    // failing initResult does not hold the planes back.
    if (state.supplyPlanes) {
        *params->planesA = state.bufferA.planes;
        *params->planesB = state.bufferB.planes;
    }
    return state.initResult;
}
#endif

#ifndef MOCK_NO_FRAME
MOCK_EXPORT uint16_t QELENC_STDCALL ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    const int index = state.frameCalls;
    state.frameCalls += 1;
    // A ring: call 256 overwrites the record of call 0.
    mock::FrameCall &call = state.calls[index % mock::kMaxRecordedCalls];
    call.params = *params;
    call.stepArgument = frameStep;
    // Taken before the hook runs, since a hook may overwrite the buffer, which must hold at least
    // 16 readable bytes.
    std::memcpy(call.header, outputBuffer, mock::kRecordedHeaderBytes);
    call.planesAHash = HashPicture(params, params->planesA);
    call.planesBHash = HashPicture(params, params->planesB);

    uint16_t result;
    // The hook wins over the script, and the script over the default: with scriptLength 3, calls 0
    // to 2 are scripted and call 3 gets defaultResult. Without a hook the output buffer is not
    // written.
    if (state.frameHook != nullptr) {
        result = state.frameHook(params, outputBuffer, frameStep, state.hookContext);
    } else if (index < state.scriptLength) {
        result = state.script[index];
    } else {
        result = state.defaultResult;
    }
    call.result = result;
    return result;
}
#endif

#ifndef MOCK_NO_OPTIONS
MOCK_EXPORT int16_t QELENC_STDCALL ENC_SetOptions(CodecParams *, const char *options, char *error,
                                                  int32_t errorSize) {
    state.setOptionsCalls += 1;
    // Lets a test tell the order: 0 means the options arrived before any ENC_Init.
    state.initCallsBeforeOptions = state.initCalls;
    std::snprintf(state.options, sizeof state.options, "%s", options);
    // The reason is written only for a negative result; otherwise the caller's error buffer stays
    // untouched.
    if (state.setOptionsResult < 0) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s", state.setOptionsReason);
    }
    return state.setOptionsResult;
}

MOCK_EXPORT int32_t QELENC_STDCALL ENC_ErrorText(CodecParams *, char *text, int32_t textSize) {
    state.errorTextCalls += 1;
    // Returns the length of the full text without its terminator, even when textSize cuts it
    // short; an empty text gives 0.
    return std::snprintf(text, static_cast<size_t>(textSize), "%s", state.errorText);
}
#endif

#ifndef MOCK_NO_FINISH
// Frees nothing; the hook runs with this call already counted.
MOCK_EXPORT void QELENC_STDCALL ENC_Finish() {
    state.finishCalls += 1;
    if (state.finishHook != nullptr) {
        state.finishHook(state.hookContext);
    }
}
#endif
#endif
