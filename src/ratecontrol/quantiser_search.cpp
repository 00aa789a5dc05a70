// EncodeWithRateControl: the quantisers, skips and passes of one frame of a
// const bitrate run, in the order they happen: choose the quantisers and
// skips, write the level header, search the quantiser where the variant asks
// for it, retry coarser after a failed pass, book the frame.
#include "codec/codec_params.h"
#include "codec/encode_pass.h"
#include "ratecontrol/rate_control.h"
#include "state/arithmetic.h"

namespace qelenc::ratecontrol {

namespace {

using state::Add32;
using state::Mul32;
using state::Sub32;

constexpr int32_t kFailed = QELENC_MODULE_FAILED;

// Under H.263 every level starts at a middle quantiser; key frames then keep
// to 6..20, delta frames to 4..28.
constexpr int16_t kH263StartQuantiser = 16;
constexpr int16_t kH263KeyFinest = 6;
constexpr int16_t kH263DeltaFinest = 4;
constexpr int16_t kH263DeltaCoarsest = 28;
// The coarsest quantiser that an H.263 picture header can carry (5 bits).
constexpr int16_t kH263Coarsest = 31;

// The first key frame of a key-frame-only run searches upward from the
// finest quantiser any size allows for one whose frame is below this many
// bytes, so that the run's coded frames start near a size it can hold.
constexpr int16_t kFirstKeyFrameFinest = 4;
constexpr int32_t kFirstKeyFrameBytes = 10000;
constexpr int32_t kFirstKeyFrameBytesLarge = 20000;

// Bits per byte of a result.
constexpr int32_t kBitsPerByte = 8;

int16_t Finest(RateState &s) { return FinestQuantiser(s.run.largeFrame); }

int16_t Limit(int q, int low, int high) { return static_cast<int16_t>(q < low ? low : (q >= high ? high : q)); }

// The levels' quantisers of the first frame of a run, and the start of the
// run's rate control; no skips.
void StartQuantisers(RateState &s) {
    RateControl &rc = s.rateControl;
    const int16_t start = state::H263Rates(s.run) ? kH263StartQuantiser : StartQuantiser(s.run.largeFrame);
    for (int i = 0; i < s.settings.levelCount; ++i) {
        rc.levelQuantiser[i] = start;
    }
    StartRateControl(s);
}

// Each adjusted level's quantiser one step toward its target (none while it
// is skipped), within the limits of the module and the frame kind; the
// key-frame-only variant stays at the finest.
void StepQuantisers(RateState &s, int16_t keyFrame) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    const int16_t finest = Finest(s);

    if (KeyFrameOnly(settings)) {
        rc.levelQuantiser[0] = finest;
        return;
    }
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        int q = rc.levelQuantiser[i];
        if (rc.levelSkipLeft[i] <= 0) {
            q += QuantiserStep(s, i);
        }
        if (!state::H263Rates(s.run)) {
            rc.levelQuantiser[i] = Limit(q, finest, kCoarsest);
        } else if (keyFrame == 1) {
            rc.levelQuantiser[i] = Limit(q, kH263KeyFinest, kCoarsest);
        } else {
            rc.levelQuantiser[i] = Limit(q, kH263DeltaFinest, kH263DeltaCoarsest);
        }
    }
}

// The first frame starts the run; a frame whose requested target or any
// other target changed reloads the targets and keeps its quantisers; every other frame steps the
// quantisers and decides the skips.
void ChooseQuantisers(RateState &s, int32_t requestedTargetBits, int16_t keyFrame) {
    if (s.run.frameCount == 0) {
        StartQuantisers(s);
        return;
    }
    if (requestedTargetBits != s.rateControl.levelTargetBits[0] || s.settings.targetsChanged != 0) {
        ReloadLevelTargets(s);
        return;
    }
    StepQuantisers(s, keyFrame);
    DecideSkips(s, keyFrame);
}

// Byte 0 and the quantiser of level 0 for a one-level search pass.
void WriteSearchHeader(RateState &s, uint8_t *buffer, int q) {
    buffer[0] = static_cast<uint8_t>(s.settings.levelCount + QELENC_LEVEL_MARKER_ORDINARY);
    buffer[1] = static_cast<uint8_t>(q);
}

// The first key frame of a key-frame-only run: the finest quantiser whose
// frame stays below the size limit, or the coarsest. The header is left
// holding the quantiser found, for the pass that codes the frame.
void SearchFirstKeyFrame(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer) {
    RateControl &rc = s.rateControl;
    const int32_t limit = s.run.largeFrame == 1 ? kFirstKeyFrameBytesLarge : kFirstKeyFrameBytes;
    for (int q = kFirstKeyFrameFinest; q <= kCoarsest; ++q) {
        WriteSearchHeader(s, outputBuffer, q);
        rc.levelQuantiser[0] = static_cast<int16_t>(q);
        if (codec::EncodePass(s, sourceBits, outputBuffer, 0) < limit) {
            break;
        }
    }
    WriteSearchHeader(s, outputBuffer, rc.levelQuantiser[0]);
}

// A changed frame of the changed-frames-only variant: the finest quantiser
// whose frame fits the budget (the excess so far, with a dead zone of one
// bit per frame of the run), or the coarsest. Returns the last pass's result.
int32_t SearchChangedFrame(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep) {
    RateControl &rc = s.rateControl;
    const int32_t budget = Add32(s.run.frameCount, rc.levelTargetBits[0]);
    int32_t result;
    int q = Finest(s);
    for (;; ++q) {
        WriteSearchHeader(s, outputBuffer, q);
        result = codec::EncodePass(s, sourceBits, outputBuffer, frameStep);
        const int32_t bits = Add32(Mul32(kBitsPerByte, result), rc.levelExcessBits[0]);
        if (bits < budget || q == kCoarsest) {
            break;
        }
    }
    rc.levelQuantiser[0] = static_cast<int16_t>(q);
    return result;
}

// Level 0's header byte under the base-rate layout: the skip marker while it
// is skipped, else `coded`.
uint8_t BaseLevelByte(const RateControl &rc, uint8_t coded) { return rc.levelSkipLeft[0] > 0 ? kSkipMarker : coded; }

// After the failure result outside H.263: the frame again as a key frame,
// every adjusted level coded (its skip run cancelled, half the skipped
// frames' bits returned), then ever coarser at the top level's quantiser
// until a pass fits or the quantiser passes the coarsest (-1).
int32_t RetryCoarser(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer, int16_t *keyFrame) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    const int top = settings.levelCount - 1;

    outputBuffer[0] = LevelMarker(settings);
    if (BaseRateLayout(rc)) {
        outputBuffer[1] = BaseLevelByte(rc, static_cast<uint8_t>(rc.levelQuantiser[0]));
    }
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        const int32_t skipped = rc.levelSkipLeft[i];
        rc.levelSkipLeft[i] = 0;
        rc.levelExcessBits[i] =
            Add32(rc.levelExcessBits[i], Mul32(Sub32(rc.levelTargetBits[i], kSkippedFrameBits), skipped) / 2);
        rc.levelCurrentTargetBits[i] = Sub32(rc.levelCurrentTargetBits[i], Mul32(skipped, rc.levelTargetBits[i]) / 2);
        rc.levelQuantiser[i] = Limit(rc.levelQuantiser[i], Finest(s), kCoarsest);
        outputBuffer[1 + i] = static_cast<uint8_t>(rc.levelQuantiser[i]);
    }
    int32_t result = codec::EncodePass(s, sourceBits, outputBuffer, 0);
    if (result != kFailed) {
        *keyFrame = 1;
        return result;
    }
    for (;;) {
        const uint8_t coarsest = static_cast<uint8_t>(rc.levelQuantiser[top]);
        outputBuffer[0] = LevelMarker(settings);
        for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
            outputBuffer[1 + i] = coarsest;
        }
        if (BaseRateLayout(rc)) {
            outputBuffer[1] = BaseLevelByte(rc, coarsest);
        }
        result = codec::EncodePass(s, sourceBits, outputBuffer, 0);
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
int32_t RetryH263(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer, int16_t *keyFrame) {
    RateControl &rc = s.rateControl;
    for (;;) {
        outputBuffer[0] = 0;
        codec::SetCodecQuantiser(s.codecParams, rc.levelQuantiser[0]);
        const int32_t result = codec::EncodePass(s, sourceBits, outputBuffer, 0);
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

int32_t RetryAfterFailure(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer, int16_t *keyFrame) {
    return state::H263Rates(s.run) ? RetryH263(s, sourceBits, outputBuffer, keyFrame)
                        : RetryCoarser(s, sourceBits, outputBuffer, keyFrame);
}

// The quantiser of a coded level enters its history ring, in place of the
// oldest.
void RecordQuantiser(RateState &s, int i) {
    RateControl &rc = s.rateControl;
    int16_t &oldest = rc.quantHistory[i][rc.levelOldestQuant[i]];
    rc.levelRecentQuantSum[i] = static_cast<int16_t>(rc.levelRecentQuantSum[i] + rc.levelQuantiser[i] - oldest);
    oldest = rc.levelQuantiser[i];
    rc.levelOldestQuant[i] = static_cast<uint8_t>((rc.levelOldestQuant[i] + 1) % kHistoryLength);
}

// The sizes of the frame's coded levels: the whole frame for level 0 under
// H.263, else the level-size table the module wrote, whose level count
// becomes the setting's; and each coded level's quantiser into its history.
void ReadFrameSizesAndLevelCount(RateState &s, const uint8_t *outputBuffer, int32_t result) {
    state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;
    if (state::H263Rates(s.run)) {
        rc.levelFrameExcess[0] = Mul32(kBitsPerByte, result);
        return;
    }
    const int16_t reported = ReadLevelSizes(rc, outputBuffer, result);
    if (reported > 0) {
        settings.levelCount = reported;
    }
    if (KeyFrameOnly(settings)) {
        return;
    }
    for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
        if (rc.levelSkipLeft[i] == 0) {
            RecordQuantiser(s, i);
        }
    }
}

// Books the coded frame: skip counts, each coded level's size against its
// target (levelFrameExcess from size to excess), and the accounts.
void BookFrame(RateState &s, const uint8_t *outputBuffer, int32_t result, int16_t keyFrame) {
    const state::Settings &settings = s.settings;
    RateControl &rc = s.rateControl;

    for (int i = 0; i < settings.levelCount; ++i) {
        if (rc.levelSkipLeft[i] > 0) {
            rc.levelSkipCount[i] += 1;
        }
    }
    ReadFrameSizesAndLevelCount(s, outputBuffer, result);
    for (int i = 0; i < settings.levelCount; ++i) {
        if (rc.levelSkipLeft[i] == 0) {
            rc.levelQuantSum[i] += rc.levelQuantiser[i];
            rc.levelFrameExcess[i] = Sub32(rc.levelFrameExcess[i], rc.levelCurrentTargetBits[i]);
        }
    }

    if (keyFrame == 0) {
        for (int i = rc.firstAdjustedLevel; i < settings.levelCount; ++i) {
            if (rc.levelSkipLeft[i] == 0) {
                AccountDeltaLevel(s, i);
            }
        }
    } else {
        AccountKeyFrame(s);
    }
    if (BaseRateLayout(rc) && !state::H263Rates(s.run) && rc.levelSkipLeft[0] == 0) {
        AccountBaseLevel(s);
    }
}

} // namespace

int16_t QuantiserStep(const RateState &s, int i) {
    const RateControl &rc = s.rateControl;
    const int32_t frameExcess = rc.levelFrameExcess[i];
    const int32_t excess = rc.levelExcessBits[i];
    const int32_t n = s.run.frameCount;
    if (frameExcess > 0) {
        return excess >= n ? 1 : 0;
    }
    if (frameExcess < 0) {
        return excess <= -n ? -1 : 0;
    }
    return 0;
}

int32_t EncodeWithRateControl(RateState &s, uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep,
                              int32_t requestedTargetBits, int16_t *keyFrame) {
    const state::Settings &settings = s.settings;
    const state::Run &run = s.run;
    const RateControl &rc = s.rateControl;

    ChooseQuantisers(s, requestedTargetBits, *keyFrame);
    WriteLevelHeader(s, outputBuffer);

    // Every coded frame of the key-frame-only variant is a key frame.
    if (KeyFrameOnly(settings) && rc.levelSkipLeft[0] == 0) {
        frameStep = 0;
        *keyFrame = 1;
        if (run.frameCount == 0) {
            SearchFirstKeyFrame(s, sourceBits, outputBuffer);
        }
    }

    int32_t result;
    if (ChangedFramesOnly(settings) && run.frameCount > 0 && rc.levelSkipLeft[0] == 0) {
        result = SearchChangedFrame(s, sourceBits, outputBuffer, frameStep);
    } else {
        result = codec::EncodePass(s, sourceBits, outputBuffer, frameStep);
    }
    if (result == kFailed) {
        result = RetryAfterFailure(s, sourceBits, outputBuffer, keyFrame);
        if (result < 0) {
            return -1;
        }
    }

    BookFrame(s, outputBuffer, result, *keyFrame);
    return result;
}

} // namespace qelenc::ratecontrol
