// Rate control for const bitrate runs: per-level bit budgets, quantisers,
// skips and the level header exchanged with the codec module.
#pragma once

#include <cstdint>

#include "codec/codec_state.h"
#include "state/encoder_state.h"

namespace qelenc::ratecontrol {

constexpr int kMaxLevels = state::kMaxLevels;
constexpr int kHistoryLength = 20;
constexpr uint8_t kSkipMarker = QELENC_LEVEL_SKIPPED;

// The quantiser scale: larger is coarser and fewer bits.
// The coarsest quantiser of every choice outside H.263 (the failure retry
// included, which gives up past it), and of H.263 key frames.
constexpr int16_t kCoarsest = 20;
// Each skipped frame of a level still costs about this many bits in the
// stream, so skips are charged it.
constexpr int32_t kSkippedFrameBits = 32;

// The finest quantiser of the run's size, F: 4, or 6 for large frames. It
// bounds every adjustment outside H.263, codes the base level and the
// key-frame-only variant, and starts the changed-frames-only search.
inline int16_t FinestQuantiser(int16_t largeFrame) { return static_cast<int16_t>(2 * largeFrame + 4); }

// Every level's quantiser at the first frame of a run outside H.263, and the
// value every history entry starts with: F + 2.
inline int16_t StartQuantiser(int16_t largeFrame) { return static_cast<int16_t>(FinestQuantiser(largeFrame) + 2); }

// The fewest frames skipped after each coded one by the base level and the
// key-frame-only variant: half the frame rate.
inline int32_t SkipLimitOfRate(int32_t frameRateMilli) { return frameRateMilli / 2000; }

// The variants of a const bitrate run. intraOnly and staticFrameMode count
// only as zero or not here (intraOnly holds a rate too, for SetEnc).
inline bool KeyFrameOnly(const state::Settings &settings) { return settings.intraOnly != 0; }
inline bool ChangedFramesOnly(const state::Settings &settings) { return settings.staticFrameMode != 0; }

struct RateControl {
    int16_t levelQuantiser[kMaxLevels];
    // 1 under the base-rate layout (level 0 at its own rate, coded at F and
    // held by skips alone), else 0: the first level that the quantiser step,
    // the skip decisions, the target reload and the history apply to.
    int16_t firstAdjustedLevel;
    int32_t levelCurrentTargetBits[kMaxLevels];
    int32_t levelExcessBits[kMaxLevels];
    // The level's last coded frame: its size in bits as the module reports
    // it, then, once the frame is booked, that size less its current target.
    int32_t levelFrameExcess[kMaxLevels];
    int32_t levelSkipLimit[kMaxLevels];
    int16_t levelSkipLeft[kMaxLevels];
    int16_t levelRecentQuantSum[kMaxLevels];
    // Each level's history ring of its last 20 quantisers, with the position
    // of the entry that the next coded frame overwrites. A ring never set up
    // starts at position 0 with the values it holds.
    uint8_t levelOldestQuant[kMaxLevels];
    int16_t quantHistory[kMaxLevels][kHistoryLength];
    int32_t levelTargetBits[kMaxLevels];
    int32_t levelTotalBits[kMaxLevels];
    int32_t levelSkipCount[kMaxLevels];
    int32_t levelQuantSum[kMaxLevels];
    int32_t keyFrameCount;
};

// The rate control room's records of one encoder context, beside those of
// the rooms below.
struct RateState : codec::CodecState {
    RateControl rateControl;
};

inline bool BaseRateLayout(const RateControl &rc) { return rc.firstAdjustedLevel == 1; }

// Start-up and target reload.
void StartRateControl(RateState &s);
void ReloadLevelTargets(RateState &s);

// The per-frame search.
int32_t EncodeWithRateControl(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep,
                              int32_t requestedTargetBits, int16_t *keyFrame);
int16_t QuantiserStep(const RateState &s, int level);

// Skips and booking.
void DecideSkips(RateState &s, int16_t keyFlag);
void AccountKeyFrame(RateState &s);
void AccountDeltaLevel(RateState &s, int level);
void AccountBaseLevel(RateState &s);
int32_t SkipLimitFromHistory(int16_t sum);

// The level header written before ENC_Frame, and the level-size table read
// back after it: the sizes go to levelFrameExcess, the count is returned (0
// when the frame has no usable table and counts whole for level 0).
uint8_t LevelMarker(const state::Settings &settings);
void WriteLevelHeader(RateState &s, uint8_t *buffer);
int16_t ReadLevelSizes(RateControl &rc, const uint8_t *buffer, int32_t result);

} // namespace qelenc::ratecontrol
