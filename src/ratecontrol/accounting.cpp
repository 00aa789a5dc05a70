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

// A level whose last 20 quantisers sum above this (average above 9) runs
// coarse: it is coded only every other frame, each with a frame and a half
// of budget.
constexpr int16_t kCoarseHistorySum = 180;

// SkipLimitFromHistory: the sums of 20 quantisers at which the limit rises,
// average 12, 14 and 16; past the last, one frame more for each 20.
constexpr int16_t kOneSkipSum = 239;
constexpr int16_t kTwoSkipsSum = 280;
constexpr int16_t kThreeSkipsSum = 320;
constexpr int16_t kSumPerFurtherSkip = 20;

int16_t SkipCount(int32_t counted, int32_t minimum) {
    int32_t n = counted > minimum ? counted : minimum;
    return static_cast<int16_t>(n > kMostSkips ? kMostSkips : n);
}

// Level 0 skips at least its limit after each coded frame; each frame to be
// skipped credits its target less what a skipped frame costs.
void SkipLevelZero(RateState &s, int32_t counted) {
    RateControl &rc = s.rateControl;
    rc.levelSkipLeft[0] = SkipCount(counted, rc.levelSkipLimit[0]);
    rc.levelExcessBits[0] = Add32(rc.levelExcessBits[0],
                                  Mul32(Sub32(kSkippedFrameBits, rc.levelCurrentTargetBits[0]), rc.levelSkipLeft[0]));
}

// The changed-frames-only variant codes changed frames (and the host's key
// frames) and skips every other, charging its target.
void DecideChangedFrameSkip(RateState &s, int16_t keyFlag) {
    RateControl &rc = s.rateControl;
    if (keyFlag != 0) {
        rc.levelSkipLeft[0] = 0;
    } else {
        rc.levelExcessBits[0] = Sub32(rc.levelExcessBits[0], rc.levelCurrentTargetBits[0]);
        rc.levelSkipLeft[0] = 1;
    }
}

// An adjusted level: a key frame (and every H.263 frame) codes it with its
// own target; a level being skipped counts down; otherwise it skips the
// whole nominal frames its excess holds (at most its limit, unbounded in the
// key-frame-only variant), or every other frame while its quantisers run
// coarse. False when the decision is complete (the key-frame-only variant,
// which has one level).
bool DecideLevelSkips(RateState &s, int i, int16_t keyFlag) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    const int32_t target = rc.levelTargetBits[i];
    const int32_t excess = rc.levelExcessBits[i];
    if (keyFlag == 1 || state::H263Rates(s.run)) {
        rc.levelSkipLeft[i] = 0;
        rc.levelCurrentTargetBits[i] = target;
        return true;
    }
    if (rc.levelSkipLeft[i] != 0) {
        rc.levelSkipLeft[i] = static_cast<int16_t>(rc.levelSkipLeft[i] - 1);
        return true;
    }
    int32_t n = 0;
    int32_t rest = excess;
    while (rest >= target) {
        if (!KeyFrameOnly(settings) ? n >= rc.levelSkipLimit[i] : n >= kMostSkips) {
            break;
        }
        n += 1;
        rest = Sub32(rest, target);
    }
    rc.levelSkipLeft[i] = static_cast<int16_t>(n);
    if (KeyFrameOnly(settings)) {
        SkipLevelZero(s, n);
        return false;
    }
    if (n > 0) {
        // Of the bits the skipped frames free, half goes to the next coded
        // frame's target and half comes off the excess.
        rc.levelCurrentTargetBits[i] = Add32(target, Sub32(excess, rest) / 2);
        rc.levelExcessBits[i] = Add32(Add32(excess, Sub32(rest, excess) / 2), kSkippedFrameBits * n);
    } else if (rc.levelRecentQuantSum[i] > kCoarseHistorySum) {
        rc.levelSkipLeft[i] = 1;
        rc.levelCurrentTargetBits[i] = Sub32(Add32(target, target / 2), kSkippedFrameBits);
        rc.levelExcessBits[i] = Sub32(excess, target / 2);
    } else {
        rc.levelCurrentTargetBits[i] = target;
    }
    return true;
}

// Level 0 under the base-rate layout holds its rate by skips alone: it
// counts down a skip run, else skips the frames its excess holds beyond
// the dead zone of one bit per frame of the run.
void DecideBaseLevelSkips(RateState &s) {
    RateControl &rc = s.rateControl;
    if (rc.levelSkipLeft[0] != 0) {
        rc.levelSkipLeft[0] = static_cast<int16_t>(rc.levelSkipLeft[0] - 1);
        return;
    }
    int32_t n = 0;
    int32_t rest = rc.levelExcessBits[0];
    while (s.run.frameCount <= rest && n < kMostSkips) {
        n += 1;
        rest = Sub32(rest, rc.levelCurrentTargetBits[0]);
    }
    SkipLevelZero(s, n);
}

} // namespace

void DecideSkips(RateState &s, int16_t keyFlag) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;

    // A single-level ordinary run never skips.
    if (settings.levelCount == 1 && !KeyFrameOnly(settings) && !ChangedFramesOnly(settings)) {
        return;
    }
    if (ChangedFramesOnly(settings)) {
        DecideChangedFrameSkip(s, keyFlag);
        return;
    }
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        if (!DecideLevelSkips(s, i, keyFlag)) {
            return;
        }
    }
    if (BaseRateLayout(rc)) {
        DecideBaseLevelSkips(s);
    }
}

void AccountKeyFrame(RateState &s) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    rc.keyFrameCount += 1;
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        rc.levelExcessBits[i] = Add32(rc.levelExcessBits[i], rc.levelFrameExcess[i]);
        rc.levelTotalBits[i] = Add32(rc.levelTotalBits[i], Add32(rc.levelCurrentTargetBits[i], rc.levelFrameExcess[i]));
        if (!KeyFrameOnly(settings)) {
            rc.levelSkipLimit[i] = SkipLimitFromHistory(rc.levelRecentQuantSum[i]);
        }
    }
}

void AccountDeltaLevel(RateState &s, int i) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    rc.levelExcessBits[i] = Add32(rc.levelExcessBits[i], rc.levelFrameExcess[i]);
    rc.levelTotalBits[i] = Add32(rc.levelTotalBits[i], Add32(rc.levelCurrentTargetBits[i], rc.levelFrameExcess[i]));
    if (!KeyFrameOnly(settings)) {
        rc.levelSkipLimit[i] = SkipLimitFromHistory(rc.levelRecentQuantSum[i]);
    }
}

void AccountBaseLevel(RateState &s) {
    RateControl &rc = s.rateControl;
    rc.levelTotalBits[0] = Add32(rc.levelTotalBits[0], Add32(rc.levelFrameExcess[0], rc.levelCurrentTargetBits[0]));
    rc.levelExcessBits[0] = Add32(rc.levelExcessBits[0], rc.levelFrameExcess[0]);
}

int32_t SkipLimitFromHistory(int16_t sum) {
    if (sum <= kOneSkipSum) {
        return 1;
    }
    if (sum <= kTwoSkipsSum) {
        return 2;
    }
    if (sum <= kThreeSkipsSum) {
        return 3;
    }
    return (sum - kThreeSkipsSum) / kSumPerFurtherSkip + 3;
}

} // namespace qelenc::ratecontrol
