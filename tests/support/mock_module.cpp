#include "mock_module.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define MOCK_EXPORT extern "C" __declspec(dllexport)
#else
#define MOCK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

#ifdef MOCK_H263
constexpr int kLumaPad = 32;
constexpr int kChromaPad = 16;
#else
constexpr int kLumaPad = 0;
constexpr int kChromaPad = 0;
#endif

// Default answers: ENC_Init returns 0 and supplies both buffers, every frame
// returns 100 bytes.
mock::MockState DefaultState() {
    mock::MockState s{};
    s.supplyPlanes = 1;
    s.defaultResult = 100;
    s.padded = kLumaPad != 0 ? 1 : 0;
    return s;
}

mock::MockState state = DefaultState();

void FreeBuffer(mock::FrameBuffer &buffer) {
    std::free(buffer.block);
    buffer = mock::FrameBuffer{};
}

// One frame buffer at the contract's strides, with guard bytes on both sides;
// every byte, padding and guards included, starts as the sentinel.
[[maybe_unused]] void AllocateBuffer(mock::FrameBuffer &buffer, int width, int height) {
    FreeBuffer(buffer);
    if (width <= 0 || height <= 0) {
        return;
    }
    const size_t lumaBytes = static_cast<size_t>(height) * (width + kLumaPad);
    const size_t chromaBytes = static_cast<size_t>(height / 2) * (width / 2 + kChromaPad);
    buffer.blockBytes = lumaBytes + 2 * chromaBytes + 4 * mock::kGuardBytes;
    buffer.block = static_cast<uint8_t *>(std::malloc(buffer.blockBytes));
    std::memset(buffer.block, mock::kSentinel, buffer.blockBytes);
    buffer.planes.y = buffer.block + mock::kGuardBytes;
    buffer.planes.u = buffer.planes.y + lumaBytes + mock::kGuardBytes;
    buffer.planes.v = buffer.planes.u + chromaBytes + mock::kGuardBytes;
}

[[maybe_unused]] uint32_t HashRows(uint32_t hash, const uint8_t *plane, int rows, int bytes, int stride) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < bytes; ++c) {
            hash = (hash ^ plane[static_cast<size_t>(r) * stride + c]) * 16777619u;
        }
    }
    return hash;
}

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
    }
} releaseAtUnload;

} // namespace

MOCK_EXPORT mock::MockState *MockGetState() { return &state; }

// Back to the state of a freshly loaded module.
MOCK_EXPORT void MockReset() {
    FreeBuffer(state.bufferA);
    FreeBuffer(state.bufferB);
    state = DefaultState();
}

#ifndef MOCK_NO_INIT
MOCK_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    state.initCalls += 1;
    if (state.initHook != nullptr) {
        state.initHook(state.hookContext);
    }
    state.initParams = *params;
    state.lumaStride = params->width + kLumaPad;
    state.chromaStride = params->width / 2 + kChromaPad;
    AllocateBuffer(state.bufferA, params->width, params->height);
    AllocateBuffer(state.bufferB, params->width, params->height);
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
    mock::FrameCall &call = state.calls[index % mock::kMaxRecordedCalls];
    call.params = *params;
    call.stepArgument = frameStep;
    std::memcpy(call.header, outputBuffer, mock::kRecordedHeaderBytes);
    call.planesAHash = HashPicture(params, params->planesA);
    call.planesBHash = HashPicture(params, params->planesB);

    uint16_t result;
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

#ifndef MOCK_NO_FINISH
MOCK_EXPORT void QELENC_STDCALL ENC_Finish() {
    state.finishCalls += 1;
    if (state.finishHook != nullptr) {
        state.finishHook(state.hookContext);
    }
}
#endif
