#include "ratecontrol/rate_control.h"

#include <cstring>

#include "api/arithmetic.h"

namespace qelenc::ratecontrol {

RateControl rateControl;

void ResetRateControl() { std::memset(&rateControl, 0, sizeof rateControl); }

void StartRateControl() {
    api::EncoderState &s = api::encoderState;
    RateControl &rc = rateControl;

    if (s.levelCount < 0) {
        s.levelCount = 1;
    }
    const int32_t baseRate = s.levelCount == 1 ? 0 : s.firstLevelRate;
    if (s.intraOnly != 0) {
        s.levelCount = 1;
    }
    s.firstLevelRate = baseRate;
    s.frameCount = 0;
    rc.keyFrameCount = 0;

    if (s.levelCount > 1 && baseRate != 0) {
        rc.levelSkipLeft[0] = 0;
        rc.levelSkipCount[0] = 0;
        rc.levelTotalBits[0] = 0;
        rc.levelFrameExcess[0] = 0;
        rc.levelExcessBits[0] = 0;
        rc.levelQuantSum[0] = 0;
        rc.levelTargetBits[0] = s.configuredTargetBits[1];
        rc.levelCurrentTargetBits[0] = api::Div32(api::Mul32(baseRate, 1000), s.frameRateMilli);
        rc.levelSkipLimit[0] = s.frameRateMilli / 2000;
        rc.levelQuantiser[0] = static_cast<int16_t>(2 * s.largeFrame + 4);
        rc.firstAdjustedLevel = 1;
    } else {
        rc.firstAdjustedLevel = 0;
    }

    for (int i = rc.firstAdjustedLevel; i < s.levelCount; ++i) {
        rc.levelSkipCount[i] = 0;
        rc.levelSkipLeft[i] = 0;
        rc.levelTotalBits[i] = 0;
        rc.levelFrameExcess[i] = 0;
        rc.levelExcessBits[i] = 0;
        rc.levelQuantSum[i] = 0;
        rc.levelSkipLimit[i] = 2;
        rc.levelTargetBits[i] = s.configuredTargetBits[i];
        rc.levelCurrentTargetBits[i] = s.configuredTargetBits[i];
    }

    if (s.intraOnly != 0) {
        rc.levelSkipLimit[0] = s.frameRateMilli / 2000;
        return;
    }
    const int16_t startQuantiser = static_cast<int16_t>(2 * s.largeFrame + 6);
    for (int i = rc.firstAdjustedLevel; i < s.levelCount; ++i) {
        for (int k = 0; k < kHistoryLength; ++k) {
            rc.quantHistory[i][k] = startQuantiser;
        }
        rc.levelOldestQuant[i] = 0;
        rc.levelRecentQuantSum[i] = static_cast<int16_t>(40 * s.largeFrame + 120);
    }
}

void ReloadLevelTargets() {
    const api::EncoderState &s = api::encoderState;
    RateControl &rc = rateControl;
    for (int i = rc.firstAdjustedLevel; i < s.levelCount; ++i) {
        rc.levelSkipLeft[i] = 0;
        rc.levelTargetBits[i] = s.configuredTargetBits[i];
        rc.levelCurrentTargetBits[i] = s.configuredTargetBits[i];
    }
}

} // namespace qelenc::ratecontrol
