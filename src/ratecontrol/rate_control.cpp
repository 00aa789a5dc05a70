#include "ratecontrol/rate_control.h"

#include "state/arithmetic.h"

namespace qelenc::ratecontrol {

namespace {

// The skip limit of an adjusted level until its first key frame sets it from
// the level's history.
constexpr int32_t kStartSkipLimit = 2;

// frameRateMilli holds the frame rate times this; the base rate is in bits
// per second.
constexpr int32_t kFrameRateScale = 1000;

} // namespace

void StartRateControl(RateState &s) {
    state::Settings &settings = s.settings;
    state::Run &run = s.run;
    RateControl &rc = s.rateControl;

    if (settings.levelCount < 0) {
        settings.levelCount = 1;
    }
    const int32_t baseRate = settings.levelCount == 1 ? 0 : settings.firstLevelRate;
    if (KeyFrameOnly(settings)) {
        settings.levelCount = 1;
    }
    settings.firstLevelRate = baseRate;
    settings.targetsChanged = 0;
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
        rc.levelCurrentTargetBits[0] = state::Div32(state::Mul32(baseRate, kFrameRateScale), settings.frameRateMilli);
        rc.levelSkipLimit[0] = SkipLimitOfRate(settings.frameRateMilli);
        rc.levelQuantiser[0] = FinestQuantiser(run.largeFrame);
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
        rc.levelSkipLimit[i] = kStartSkipLimit;
        rc.levelTargetBits[i] = settings.configuredTargetBits[i];
        rc.levelCurrentTargetBits[i] = settings.configuredTargetBits[i];
    }

    // The key-frame-only variant keeps no history.
    if (KeyFrameOnly(settings)) {
        rc.levelSkipLimit[0] = SkipLimitOfRate(settings.frameRateMilli);
        return;
    }
    const int16_t startQuantiser = StartQuantiser(run.largeFrame);
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        for (int k = 0; k < kHistoryLength; ++k) {
            rc.quantHistory[i][k] = startQuantiser;
        }
        rc.levelOldestQuant[i] = 0;
        rc.levelRecentQuantSum[i] = static_cast<int16_t>(kHistoryLength * startQuantiser);
    }
}

void ReloadLevelTargets(RateState &s) {
    state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    // The base level takes its own rate again too, and the value the
    // requested target is compared with, or every later frame would reload
    // and no quantiser would move again.
    if (rc.firstAdjustedLevel == 1 && settings.firstLevelRate != 0) {
        rc.levelTargetBits[0] = settings.configuredTargetBits[1];
        rc.levelCurrentTargetBits[0] =
            state::Div32(state::Mul32(settings.firstLevelRate, kFrameRateScale), settings.frameRateMilli);
    }
    settings.targetsChanged = 0;
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        rc.levelSkipLeft[i] = 0;
        rc.levelTargetBits[i] = settings.configuredTargetBits[i];
        rc.levelCurrentTargetBits[i] = settings.configuredTargetBits[i];
    }
}

} // namespace qelenc::ratecontrol
