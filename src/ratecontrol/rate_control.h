// Rate control for const bitrate runs: per-level bit budgets, quantisers,
// skips and the level header exchanged with the codec module.
#pragma once

#include <cstdint>

#include "state/encoder_state.h"

namespace qelenc::ratecontrol {

constexpr int kMaxLevels = state::kMaxLevels;
constexpr int kHistoryLength = 20;
constexpr uint8_t kSkipMarker = QELENC_LEVEL_SKIPPED;

struct RateControl {
    int16_t levelQuantiser[kMaxLevels];
    int16_t firstAdjustedLevel;
    int32_t levelCurrentTargetBits[kMaxLevels];
    int32_t levelExcessBits[kMaxLevels];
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

extern RateControl rateControl;

// Zero, as at load (tests only).
void ResetRateControl();

// Start-up and target reload.
void StartRateControl();
void ReloadLevelTargets();

// The per-frame search.
int32_t EncodeWithRateControl(uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep,
                              int32_t requestedTargetBits, int16_t *keyFrame);
int16_t QuantiserStep(int level);

// Skips and booking.
void DecideSkips(int16_t keyFlag);
void AccountKeyFrame();
void AccountDeltaLevel(int level);
void AccountBaseLevel();
int32_t SkipLimitFromHistory(int16_t sum);

// The level header written before ENC_Frame, and the level-size table read
// back after it.
uint8_t LevelMarker();
void WriteLevelHeader(uint8_t *buffer);
void ReadLevelSizes(const uint8_t *buffer, int32_t result);

} // namespace qelenc::ratecontrol
