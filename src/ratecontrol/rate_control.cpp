#include "ratecontrol/rate_control.h"

#include <cstring>

#include "state/arithmetic.h"

namespace qelenc::ratecontrol {

RateControl rateControl;

void ResetRateControl() { std::memset(&rateControl, 0, sizeof rateControl); }

void StartRateControl() {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    RateControl &rc = rateControl;

    if (settings.levelCount < 0) {
        settings.levelCount = 1;
    }
    const int32_t baseRate = settings.levelCount == 1 ? 0 : settings.firstLevelRate;
    if (settings.intraOnly != 0) {
        settings.levelCount = 1;
    }
    settings.firstLevelRate = baseRate;
    run.frameCount = 0;
    rc.keyFrameCount = 0;

    if (settings.levelCount > 1 && baseRate != 0) {
        rc.levelSkipLeft[0] = 0;
        rc.levelSkipCount[0] = 0;
        rc.levelTotalBits[0] = 0;
        rc.levelFrameExcess[0] = 0;
        rc.levelExcessBits[0] = 0;
        rc.levelQuantSum[0] = 0;
        rc.levelTargetBits[0] = settings.configuredTargetBits[1];
        rc.levelCurrentTargetBits[0] = state::Div32(state::Mul32(baseRate, 1000), settings.frameRateMilli);
        rc.levelSkipLimit[0] = settings.frameRateMilli / 2000;
        rc.levelQuantiser[0] = static_cast<int16_t>(2 * run.largeFrame + 4);
        rc.firstAdjustedLevel = 1;
    } else {
        rc.firstAdjustedLevel = 0;
    }

    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        rc.levelSkipCount[i] = 0;
        rc.levelSkipLeft[i] = 0;
        rc.levelTotalBits[i] = 0;
        rc.levelFrameExcess[i] = 0;
        rc.levelExcessBits[i] = 0;
        rc.levelQuantSum[i] = 0;
        rc.levelSkipLimit[i] = 2;
        rc.levelTargetBits[i] = settings.configuredTargetBits[i];
        rc.levelCurrentTargetBits[i] = settings.configuredTargetBits[i];
    }

    if (settings.intraOnly != 0) {
        rc.levelSkipLimit[0] = settings.frameRateMilli / 2000;
        return;
    }
    const int16_t startQuantiser = static_cast<int16_t>(2 * run.largeFrame + 6);
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        for (int k = 0; k < kHistoryLength; ++k) {
            rc.quantHistory[i][k] = startQuantiser;
        }
        rc.levelOldestQuant[i] = 0;
        rc.levelRecentQuantSum[i] = static_cast<int16_t>(40 * run.largeFrame + 120);
    }
}

void ReloadLevelTargets() {
    const state::Settings &settings = state::settings;
    RateControl &rc = rateControl;
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        rc.levelSkipLeft[i] = 0;
        rc.levelTargetBits[i] = settings.configuredTargetBits[i];
        rc.levelCurrentTargetBits[i] = settings.configuredTargetBits[i];
    }
}

} // namespace qelenc::ratecontrol
