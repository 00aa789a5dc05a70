// EncoderState: the one process-wide record of the encoder, with its run state
// and the settings that outlast runs.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

#include "platform/platform.h"

namespace qelenc::api {

constexpr int kMaxLevels = QELENC_MAX_LEVELS;

struct EncoderState {
    // Run state.
    int16_t initialised = 0;
    platform::ModuleHandle codecModule = nullptr;
    uint32_t outputCompression = 0;
    int32_t lastCompression = -1;
    uint16_t lastBitCount = 0xFFFF;
    int16_t width = 0;
    int16_t height = 0;
    int16_t halfWidth = 0;
    int16_t quarterWidth = 0;
    int16_t halfHeight = 0;
    int16_t mbRows = 0;
    int16_t isH263 = 0;
    int16_t largeFrame = 0;
    int16_t packedYuvKind = 0;
    int32_t isYv12 = 0;
    int32_t isQciy = 0;
    int32_t isRgb555 = 0;
    int32_t isRgb565 = 0;
    int16_t paletteBits = 0;
    int16_t yv12Extra = 0;
    int32_t frameCount = 0;
    uint8_t statsMarker = 0;
    int32_t encodeTimeMs = 0;
    int16_t keyFrame = 0;
    int32_t previewRequested = 0;
    int32_t frameResult = 0;
    // Nonzero while a module entry point runs: a module that calls back into
    // the library cannot start, code or end a run under its own call.
    int16_t insideModuleCall = 0;

    // Static-frame detection: the saved source copy and its length.
    uint8_t *savedFrame = nullptr;
    uint32_t savedFrameLength = 0;

    // Frame pass.
    int16_t pairPhase = 0;
    PlaneSet *currentPlanes = nullptr;
    uint8_t *sourceFrame = nullptr;

    // Settings.
    int16_t quantiser = 8;
    uint16_t optionA = 0;
    uint16_t optionB = 0;
    uint16_t optionD = 0;
    int16_t framePairing = 0;
    uint16_t optionC = 30;
    int32_t constantBitrate = 0;
    int32_t staticFrameMode = 0;
    int32_t requestedTargetBits = 0;
    int16_t levelCount = 1;
    int32_t configuredTargetBits[kMaxLevels] = {};
    int32_t intraOnly = 0;
    int32_t firstLevelRate = 0;
    int32_t frameRateMilli = 0;
};

extern EncoderState encoderState;

// Brings the record back to its load values (tests only; the DLL does not
// export it).
void ResetEncoderState();

} // namespace qelenc::api
