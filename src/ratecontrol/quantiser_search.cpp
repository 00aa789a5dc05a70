// EncodeWithRateControl: the quantisers, skips and passes of one frame of a
// const bitrate run.
#include "state/arithmetic.h"
#include "codec/codec_params.h"
#include "codec/encode_pass.h"
#include "ratecontrol/rate_control.h"

namespace qelenc::ratecontrol {

namespace {

constexpr int32_t kFailed = QELENC_MODULE_FAILED;
constexpr int16_t kCoarsest = 20;
// The coarsest quantiser that an H.263 picture header can carry (5 bits).
constexpr int16_t kH263Coarsest = 31;

int16_t Finest() { return static_cast<int16_t>(2 * state::run.largeFrame + 4); }

int16_t Limit(int q, int low, int high) { return static_cast<int16_t>(q < low ? low : (q >= high ? high : q)); }

// Steps 1 to 3: starting quantisers, a target reload, or the quantiser step
// and the skip decisions.
void ChooseQuantisers(int32_t requestedTargetBits, int16_t keyFrame) {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    RateControl &rc = rateControl;
    const int16_t finest = Finest();

    if (run.frameCount == 0) {
        for (int i = 0; i < settings.levelCount; ++i) {
            rc.levelQuantiser[i] = run.isH263 ? 16 : static_cast<int16_t>(finest + 2);
        }
        StartRateControl();
        return;
    }
    if (requestedTargetBits != rc.levelTargetBits[0]) {
        ReloadLevelTargets();
        return;
    }
    if (settings.intraOnly != 0) {
        rc.levelQuantiser[0] = finest;
    } else {
        for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
            int q = rc.levelQuantiser[i];
            if (rc.levelSkipLeft[i] <= 0) {
                q += QuantiserStep(i);
            }
            if (!run.isH263) {
                rc.levelQuantiser[i] = Limit(q, finest, kCoarsest);
            } else if (keyFrame == 1) {
                rc.levelQuantiser[i] = Limit(q, 6, kCoarsest);
            } else {
                rc.levelQuantiser[i] = Limit(q, 4, 28);
            }
        }
    }
    DecideSkips(keyFrame);
}

// Byte 0 and the quantiser of level 0 for a one-level search pass.
void WriteSearchHeader(uint8_t *buffer, int q) {
    buffer[0] = static_cast<uint8_t>(state::settings.levelCount + QELENC_LEVEL_MARKER_ORDINARY);
    buffer[1] = static_cast<uint8_t>(q);
}

// Steps 8.1 to 8.4: after the failure result, the frame again as a key
// frame, every adjusted level coded, the top level ever coarser.
int32_t RetryCoarser(uint8_t *sourceBits, uint8_t *outputBuffer, int16_t *keyFrame) {
    state::Settings &settings = state::settings;
    RateControl &rc = rateControl;
    const int top = settings.levelCount - 1;

    outputBuffer[0] = LevelMarker();
    if (rc.firstAdjustedLevel == 1) {
        outputBuffer[1] = rc.levelSkipLeft[0] > 0 ? kSkipMarker : static_cast<uint8_t>(rc.levelQuantiser[0]);
    }
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        const int32_t skipped = rc.levelSkipLeft[i];
        rc.levelSkipLeft[i] = 0;
        rc.levelExcessBits[i] =
            state::Add32(rc.levelExcessBits[i], state::Mul32(state::Sub32(rc.levelTargetBits[i], 32), skipped) / 2);
        rc.levelCurrentTargetBits[i] =
            state::Sub32(rc.levelCurrentTargetBits[i], state::Mul32(skipped, rc.levelTargetBits[i]) / 2);
        rc.levelQuantiser[i] = Limit(rc.levelQuantiser[i], Finest(), kCoarsest);
        outputBuffer[1 + i] = static_cast<uint8_t>(rc.levelQuantiser[i]);
    }
    int32_t result = codec::EncodePass(sourceBits, outputBuffer, 0);
    if (result != kFailed) {
        *keyFrame = 1;
        return result;
    }
    for (;;) {
        const uint8_t coarsest = static_cast<uint8_t>(rc.levelQuantiser[top]);
        outputBuffer[0] = LevelMarker();
        for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
            outputBuffer[1 + i] = coarsest;
        }
        if (rc.firstAdjustedLevel == 1) {
            outputBuffer[1] = rc.levelSkipLeft[0] > 0 ? kSkipMarker : coarsest;
        }
        result = codec::EncodePass(sourceBits, outputBuffer, 0);
        if (result != kFailed) {
            *keyFrame = 1;
            return result;
        }
        rc.levelQuantiser[top] = static_cast<int16_t>(rc.levelQuantiser[top] + 1);
        if (rc.levelQuantiser[top] > kCoarsest) {
            return -1;
        }
    }
}

// After the failure result under H.263: the frame again as a key frame at
// its quantiser, then ever coarser up to the coarsest the H.263 syntax holds.
// The first pass that fits stands, and its quantiser stays the level's.
int32_t RetryH263(uint8_t *sourceBits, uint8_t *outputBuffer, int16_t *keyFrame) {
    RateControl &rc = rateControl;
    for (;;) {
        outputBuffer[0] = 0;
        codec::SetCodecQuantiser(rc.levelQuantiser[0]);
        const int32_t result = codec::EncodePass(sourceBits, outputBuffer, 0);
        if (result != kFailed) {
            *keyFrame = 1;
            return result;
        }
        if (rc.levelQuantiser[0] >= kH263Coarsest) {
            return -1;
        }
        rc.levelQuantiser[0] = static_cast<int16_t>(rc.levelQuantiser[0] + 1);
    }
}

// Step 10: the quantiser of a coded level enters its history ring.
void RecordQuantiser(int i) {
    RateControl &rc = rateControl;
    int16_t &oldest = rc.quantHistory[i][rc.levelOldestQuant[i]];
    rc.levelRecentQuantSum[i] = static_cast<int16_t>(rc.levelRecentQuantSum[i] + rc.levelQuantiser[i] - oldest);
    oldest = rc.levelQuantiser[i];
    rc.levelOldestQuant[i] = static_cast<uint8_t>((rc.levelOldestQuant[i] + 1) % kHistoryLength);
}

} // namespace

int16_t QuantiserStep(int i) {
    const RateControl &rc = rateControl;
    const int32_t frameExcess = rc.levelFrameExcess[i];
    const int32_t excess = rc.levelExcessBits[i];
    const int32_t n = state::run.frameCount;
    if (frameExcess > 0) {
        return excess >= n ? 1 : 0;
    }
    if (frameExcess < 0) {
        return excess <= -n ? -1 : 0;
    }
    return 0;
}

int32_t EncodeWithRateControl(uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep,
                              int32_t requestedTargetBits, int16_t *keyFrame) {
    state::Settings &settings = state::settings;
    state::Run &run = state::run;
    RateControl &rc = rateControl;
    const int16_t finest = Finest();

    ChooseQuantisers(requestedTargetBits, *keyFrame);
    WriteLevelHeader(outputBuffer);

    if (settings.intraOnly != 0 && rc.levelSkipLeft[0] == 0) {
        frameStep = 0;
        *keyFrame = 1;
        if (run.frameCount == 0) {
            const int32_t limit = run.largeFrame == 1 ? 20000 : 10000;
            for (int q = 4; q <= kCoarsest; ++q) {
                WriteSearchHeader(outputBuffer, q);
                rc.levelQuantiser[0] = static_cast<int16_t>(q);
                if (codec::EncodePass(sourceBits, outputBuffer, 0) < limit) {
                    break;
                }
            }
            WriteSearchHeader(outputBuffer, rc.levelQuantiser[0]);
        }
    }

    int32_t result;
    if (settings.staticFrameMode != 0 && run.frameCount > 0 && rc.levelSkipLeft[0] == 0) {
        int q = finest;
        for (;; ++q) {
            WriteSearchHeader(outputBuffer, q);
            result = codec::EncodePass(sourceBits, outputBuffer, frameStep);
            const int32_t bits = state::Add32(state::Mul32(8, result), rc.levelExcessBits[0]);
            if (bits < state::Add32(run.frameCount, rc.levelTargetBits[0]) || q == kCoarsest) {
                break;
            }
        }
        rc.levelQuantiser[0] = static_cast<int16_t>(q);
    } else {
        result = codec::EncodePass(sourceBits, outputBuffer, frameStep);
    }

    if (result == kFailed) {
        if (run.isH263) {
            result = RetryH263(sourceBits, outputBuffer, keyFrame);
            if (result < 0) {
                return -1;
            }
        } else {
            result = RetryCoarser(sourceBits, outputBuffer, keyFrame);
            if (result < 0) {
                return -1;
            }
        }
    }

    for (int i = 0; i < settings.levelCount; ++i) {
        if (rc.levelSkipLeft[i] > 0) {
            rc.levelSkipCount[i] += 1;
        }
    }

    if (run.isH263) {
        rc.levelFrameExcess[0] = state::Mul32(8, result);
    } else {
        ReadLevelSizes(outputBuffer, result);
        if (settings.intraOnly == 0) {
            for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
                if (rc.levelSkipLeft[i] == 0) {
                    RecordQuantiser(i);
                }
            }
        }
    }

    for (int i = 0; i < settings.levelCount; ++i) {
        if (rc.levelSkipLeft[i] == 0) {
            rc.levelQuantSum[i] += rc.levelQuantiser[i];
            rc.levelFrameExcess[i] = state::Sub32(rc.levelFrameExcess[i], rc.levelCurrentTargetBits[i]);
        }
    }

    if (*keyFrame == 0) {
        for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
            if (rc.levelSkipLeft[i] == 0) {
                AccountDeltaLevel(i);
            }
        }
    } else {
        AccountKeyFrame();
    }
    if (rc.firstAdjustedLevel == 1 && !run.isH263 && rc.levelSkipLeft[0] == 0) {
        AccountBaseLevel();
    }
    return result;
}

} // namespace qelenc::ratecontrol
