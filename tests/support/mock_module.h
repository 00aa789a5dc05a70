// The mock codec module: one source built as EN263_32.DLL and ENCTM_32.DLL.
// It records every call and returns scripted results; a test reaches its
// state through the extra export MockGetState.
#pragma once

#include <qelenc/codec_module.h>

#include <cstddef>
#include <cstdint>

namespace mock {

constexpr int kMaxRecordedCalls = 256;
constexpr int kRecordedHeaderBytes = 16;
constexpr int kMaxScript = 256;
constexpr int kGuardBytes = 64;
constexpr uint8_t kSentinel = 0xA5;

struct FrameCall {
    CodecParams params;                      // the block as ENC_Frame saw it
    int32_t stepArgument;                    // the third argument
    uint8_t header[kRecordedHeaderBytes];    // first bytes of the output buffer on entry
    uint32_t planesAHash;                    // FNV-1a over the picture bytes of planesA
    uint32_t planesBHash;                    // the same for planesB
    uint16_t result;
};

// Computes the result of ENC_Frame in place of the script; it may write the
// output buffer.
typedef uint16_t (*FrameHook)(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep, void *context);

// Runs inside ENC_Init or ENC_Finish, before the module's own work (a test
// calls back into the library from there).
typedef void (*CallHook)(void *context);

struct FrameBuffer {
    uint8_t *block;      // whole allocation, guards included
    size_t blockBytes;
    PlaneSet planes;
};

struct MockState {
    int32_t initCalls;
    int32_t frameCalls;
    int32_t finishCalls;
    CodecParams initParams;              // the block as ENC_Init saw it
    int16_t initResult;                  // what ENC_Init returns
    int32_t supplyPlanes;                // nonzero: ENC_Init fills both plane sets

    int32_t scriptLength;                // results[i] answers call i ...
    uint16_t script[kMaxScript];
    uint16_t defaultResult;              // ... and this one every later call
    FrameHook frameHook;                 // when set, replaces the script
    void *hookContext;
    CallHook initHook;                   // when set, called at the start of ENC_Init
    CallHook finishHook;                 // ... and of ENC_Finish, with hookContext

    FrameCall calls[kMaxRecordedCalls];  // call i is at calls[i % kMaxRecordedCalls]

    // The frame buffers, sized at ENC_Init; every byte starts as kSentinel.
    FrameBuffer bufferA;
    FrameBuffer bufferB;
    int32_t lumaStride;
    int32_t chromaStride;
    int32_t padded;                      // 1 when built as the H.263 module

    // ENC_SetOptions (absent from the variant built with MOCK_NO_OPTIONS):
    // the calls, the text of the last, how many ENC_Init calls came before
    // it, and the scripted answer with the reason of a refusal.
    int32_t setOptionsCalls;
    char options[256];
    int32_t initCallsBeforeOptions;
    int16_t setOptionsResult;
    char setOptionsReason[128];
    // ENC_ErrorText: its calls and the text it gives ("" for none).
    int32_t errorTextCalls;
    char errorText[128];
};

// The records of the variant built with MOCK_SHARED, which serves several
// encoder contexts at once: it keeps one record per CodecParams block, under
// a lock, and exports ENC_FinishParams. Its ENC_Frame writes bytes that
// depend on the picture, the block and the level header: a level-size table
// when the header asks for two or more levels, else a frame of
// kSharedFrameNumerator / q bytes or so.
constexpr int kMaxSharedBlocks = 64;
constexpr int kSharedFrameNumerator = 6000;

struct SharedBlock {
    const CodecParams *params;  // null: a free record
    char options[128];          // from ENC_SetOptions, mixed into the frames
    int32_t initCalls;
    int32_t frameCalls;
    int32_t finishCalls;        // ENC_FinishParams for this block
    int32_t live;               // 1 from ENC_Init to ENC_FinishParams
    FrameBuffer bufferA;
    FrameBuffer bufferB;
};

struct SharedRecords {
    int32_t initCalls;
    int32_t frameCalls;
    int32_t finishParamsCalls;
    int32_t finishCalls;        // ENC_Finish, which the library never calls here
    int32_t liveBlocks;
    int32_t mostLiveBlocks;
    SharedBlock blocks[kMaxSharedBlocks];
};

typedef MockState *(*MockGetStateProc)();
typedef void (*MockResetProc)();
typedef SharedRecords *(*MockSharedRecordsProc)();

} // namespace mock
