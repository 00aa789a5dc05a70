// The records of one encoder, split by how long each value lives: the
// settings the host chooses, which outlast runs; the run's geometry, source
// kind and bookkeeping, from its start to its end; and the values of the
// frame in hand. Every room reads them; this one reads no other room.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

#include "platform/platform.h"
#include "state/codec_descriptor.h"

namespace qelenc::state {

constexpr int kMaxLevels = QELENC_MAX_LEVELS;

// Run::lastCompression and lastBitCount when no run has started: no header
// has this compression code or bit count.
constexpr int32_t kNoCompression = -1;
constexpr uint16_t kNoBitCount = 0xFFFF;

// Run::packedYuvKind of the two packed YUV layouts.
constexpr int16_t kPackedYuy2 = 1;
constexpr int16_t kPackedUyvy = 2;

// What SetEnc and SetEncEx store. levelCount is the host's level count; the
// start and end of a run and the level-size table the module writes back
// also set it, as the only settings value a run changes.
struct Settings {
    int16_t quantiser = 8;
    uint16_t optionA = 0;
    uint16_t optionB = 0;
    uint16_t optionD = 0;
    int16_t framePairing = 0;
    uint16_t optionC = 30;
    int32_t constantBitrate = 0;
    // Nonzero: static-frame detection and rate control's changed-frames-only
    // variant.
    int32_t staticFrameMode = 0;
    int32_t requestedTargetBits = 0;
    int16_t levelCount = 1;
    int32_t configuredTargetBits[kMaxLevels] = {};
    // Nonzero: rate control's key-frame-only variant. SetEnc keeps the rate
    // it was given here (30000 + K), SetEncEx the kbit/s rate times 1000;
    // rate control reads only whether it is zero.
    int32_t intraOnly = 0;
    int32_t firstLevelRate = 0;
    int32_t frameRateMilli = 0;
    // Nonzero: SetEncEx changed a target or the base rate since the run's
    // targets were last loaded. The requested target alone misses a change
    // of any level but the first.
    int16_t targetsChanged = 0;
};

// One run, from InitFrameEncoder to its end.
struct Run {
    int16_t initialised = 0;
    platform::ModuleHandle codecModule = nullptr;
    uint32_t outputCompression = 0;
    int32_t lastCompression = kNoCompression;
    uint16_t lastBitCount = kNoBitCount;

    // Geometry.
    int16_t width = 0;
    int16_t height = 0;
    int16_t halfWidth = 0;
    int16_t quarterWidth = 0;
    int16_t halfHeight = 0;
    int16_t mbRows = 0;
    // The module of the run; null until a run names a known one.
    const CodecDescriptor *codec = nullptr;
    int16_t largeFrame = 0;

    // Source kind: at most one of these is set; none is 24-bit RGB.
    int16_t packedYuvKind = 0;  // kPackedYuy2 or kPackedUyvy
    int32_t isYv12 = 0;
    int32_t isQciy = 0;
    int32_t isRgb555 = 0;
    int32_t isRgb565 = 0;
    int16_t paletteBits = 0;
    int16_t yv12Extra = 0;

    int32_t frameCount = 0;
    uint8_t statsMarker = 0;
    int32_t encodeTimeMs = 0;
    // Nonzero while a module entry point runs: a module that calls back into
    // the library cannot start, code or end a run under its own call.
    int16_t insideModuleCall = 0;

    // Static-frame detection: the saved source copy and its length.
    uint8_t *savedFrame = nullptr;
    uint32_t savedFrameLength = 0;

    // Frame pairing: 1 while the next delta frame is held back.
    int16_t pairPhase = 0;
};

// The frame in hand, set by EncFrame before its first pass.
struct Frame {
    int16_t keyFrame = 0;
    int32_t previewRequested = 0;
};

// The run's geometry from its size: the shifts are arithmetic (g++
// guarantees it for the signed values).
struct Geometry {
    int16_t width, height, halfWidth, quarterWidth, halfHeight, mbRows;
};

inline Geometry GeometryOf(int16_t width, int16_t height) {
    return {width,
            height,
            static_cast<int16_t>(width >> 1),
            static_cast<int16_t>(width >> 2),
            static_cast<int16_t>(height >> 1),
            static_cast<int16_t>(height >> 4)};
}

inline void SetGeometry(Run &run, const Geometry &g) {
    run.width = g.width;
    run.height = g.height;
    run.halfWidth = g.halfWidth;
    run.quarterWidth = g.quarterWidth;
    run.halfHeight = g.halfHeight;
    run.mbRows = g.mbRows;
}

// Whether rate control takes the H.263 path for the run's module.
inline bool H263Rates(const Run &run) { return run.codec != nullptr && run.codec->rateFlavour == RateFlavour::H263; }

// The part of an encoder context that every room reads. Each room below the
// entry points adds its own records to it (CodecState, RateState), and the
// context type of the entry points holds them all.
struct EncoderState {
    Settings settings;
    Run run;
    Frame frame;
};

} // namespace qelenc::state
