// Skip decisions before each frame and the booking of each coded frame.
#include "state/arithmetic.h"
#include "ratecontrol/rate_control.h"

namespace qelenc::ratecontrol {

namespace {

using state::Add32;
using state::Mul32;
using state::Sub32;

// levelSkipLeft is 16-bit: the unbounded counts (key-frame-only and base
// level) stop there, so a target of 0 or less cannot hang them.
constexpr int32_t kMostSkips = 32767;

int16_t SkipCount(int32_t counted, int32_t minimum) {
    int32_t n = counted > minimum ? counted : minimum;
    return static_cast<int16_t>(n > kMostSkips ? kMostSkips : n);
}

} // namespace

void DecideSkips(int16_t keyFlag) {
    const state::Settings &settings = state::settings;
    const state::Run &run = state::run;
    RateControl &rc = rateControl;

    if (settings.levelCount == 1 && settings.intraOnly == 0 && settings.staticFrameMode == 0) {
        return;
    }
    if (settings.staticFrameMode != 0) {
        if (keyFlag != 0) {
            rc.levelSkipLeft[0] = 0;
        } else {
            rc.levelExcessBits[0] = Sub32(rc.levelExcessBits[0], rc.levelCurrentTargetBits[0]);
            rc.levelSkipLeft[0] = 1;
        }
        return;
    }

    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        const int32_t target = rc.levelTargetBits[i];
        const int32_t excess = rc.levelExcessBits[i];
        if (keyFlag == 1 || run.isH263) {
            rc.levelSkipLeft[i] = 0;
            rc.levelCurrentTargetBits[i] = target;
            continue;
        }
        if (rc.levelSkipLeft[i] != 0) {
            rc.levelSkipLeft[i] = static_cast<int16_t>(rc.levelSkipLeft[i] - 1);
            continue;
        }
        int32_t n = 0;
        int32_t rest = excess;
        while (rest >= target) {
            if (settings.intraOnly == 0 ? n >= rc.levelSkipLimit[i] : n >= kMostSkips) {
                break;
            }
            n += 1;
            rest = Sub32(rest, target);
        }
        rc.levelSkipLeft[i] = static_cast<int16_t>(n);
        if (settings.intraOnly != 0) {
            rc.levelSkipLeft[0] = SkipCount(n, rc.levelSkipLimit[0]);
            rc.levelExcessBits[0] =
                Add32(rc.levelExcessBits[0], Mul32(Sub32(32, rc.levelCurrentTargetBits[0]), rc.levelSkipLeft[0]));
            return;
        }
        if (n > 0) {
            rc.levelCurrentTargetBits[i] = Add32(target, Sub32(excess, rest) / 2);
            rc.levelExcessBits[i] = Add32(Add32(excess, Sub32(rest, excess) / 2), 32 * n);
        } else if (rc.levelRecentQuantSum[i] > 180) {
            rc.levelSkipLeft[i] = 1;
            rc.levelCurrentTargetBits[i] = Sub32(Add32(target, target / 2), 32);
            rc.levelExcessBits[i] = Sub32(excess, target / 2);
        } else {
            rc.levelCurrentTargetBits[i] = target;
        }
    }

    if (rc.firstAdjustedLevel == 0) {
        return;
    }
    if (rc.levelSkipLeft[0] != 0) {
        rc.levelSkipLeft[0] = static_cast<int16_t>(rc.levelSkipLeft[0] - 1);
        return;
    }
    int32_t n = 0;
    int32_t rest = rc.levelExcessBits[0];
    while (run.frameCount <= rest && n < kMostSkips) {
        n += 1;
        rest = Sub32(rest, rc.levelCurrentTargetBits[0]);
    }
    rc.levelSkipLeft[0] = SkipCount(n, rc.levelSkipLimit[0]);
    rc.levelExcessBits[0] =
        Add32(rc.levelExcessBits[0], Mul32(Sub32(32, rc.levelCurrentTargetBits[0]), rc.levelSkipLeft[0]));
}

void AccountKeyFrame() {
    const state::Settings &settings = state::settings;
    RateControl &rc = rateControl;
    rc.keyFrameCount += 1;
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        rc.levelExcessBits[i] = Add32(rc.levelExcessBits[i], rc.levelFrameExcess[i]);
        rc.levelTotalBits[i] = Add32(rc.levelTotalBits[i], Add32(rc.levelCurrentTargetBits[i], rc.levelFrameExcess[i]));
        if (settings.intraOnly == 0) {
            rc.levelSkipLimit[i] = SkipLimitFromHistory(rc.levelRecentQuantSum[i]);
        }
    }
}

void AccountDeltaLevel(int i) {
    const state::Settings &settings = state::settings;
    RateControl &rc = rateControl;
    rc.levelExcessBits[i] = Add32(rc.levelExcessBits[i], rc.levelFrameExcess[i]);
    rc.levelTotalBits[i] = Add32(rc.levelTotalBits[i], Add32(rc.levelCurrentTargetBits[i], rc.levelFrameExcess[i]));
    if (settings.intraOnly == 0) {
        rc.levelSkipLimit[i] = SkipLimitFromHistory(rc.levelRecentQuantSum[i]);
    }
}

void AccountBaseLevel() {
    RateControl &rc = rateControl;
    rc.levelTotalBits[0] = Add32(rc.levelTotalBits[0], Add32(rc.levelFrameExcess[0], rc.levelCurrentTargetBits[0]));
    rc.levelExcessBits[0] = Add32(rc.levelExcessBits[0], rc.levelFrameExcess[0]);
}

int32_t SkipLimitFromHistory(int16_t sum) {
    if (sum <= 239) {
        return 1;
    }
    if (sum <= 280) {
        return 2;
    }
    if (sum <= 320) {
        return 3;
    }
    return (sum - 320) / 20 + 3;
}

} // namespace qelenc::ratecontrol
