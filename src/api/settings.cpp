#include "api/settings.h"

#include <algorithm>
#include <cmath>

#include <qelenc/encoder.h>

#include "state/arithmetic.h"

namespace qelenc::api {

namespace {

using state::Div32;
using state::kMaxLevels;
using state::Sub32;

// The quantiser range whose SetEnc argument selects a fixed quantiser; the
// rest select a bit target, and from kKeyFrameOnlyRate on (or below its
// negative) the key-frame-only variant.
constexpr int16_t kLowestFixedArgument = 1;
constexpr int16_t kHighestFixedArgument = 29999;
constexpr int16_t kKeyFrameOnlyRate = 30000;

// The key-frame-only variant of SetEnc: this many bits over K + 1 for an
// argument of 30000 + K.
constexpr int32_t kKeyFrameOnlyBits = 250000;

// optionD when the option flag is set.
constexpr uint16_t kOptionFlagSet = 1000;

// A rate in kbit/s times this is bits per second; a frame rate times it is
// frameRateMilli.
constexpr int32_t kPerThousand = 1000;
constexpr int64_t kBitsPerKbitPerMilli = 1000000;

// Option words and frame pairing go into the settings and into the block at
// once, so a call during a run reaches the module with the next frame.
void StoreOptions(codec::CodecState &c, int32_t optionA, int32_t framePairing, int32_t optionB,
                  int32_t optionFlag) {
    state::Settings &settings = c.settings;
    CodecParams &params = c.codecParams;
    settings.optionA = static_cast<uint16_t>(optionA);
    settings.framePairing = static_cast<int16_t>(framePairing);
    settings.optionB = static_cast<uint16_t>(optionB);
    params.optionA = settings.optionA;
    params.framePairing = static_cast<uint16_t>(settings.framePairing);
    params.optionB = settings.optionB;
    settings.optionD = optionFlag != 0 ? kOptionFlagSet : 0;
    params.optionD = settings.optionD;
}

// A frame rate that SetEncEx takes: a finite number above 0 whose
// frameRateMilli fits 32 bits. frameRate * 1000 is exact in double for every
// single-precision value, and truncates to at most 2^31 - 2 below 2^31 - 1.
bool FrameRateFits(float frameRate) {
    const double product = static_cast<double>(frameRate) * kPerThousand;
    return std::isfinite(product) && product > 0.0 && product < static_cast<double>(INT32_MAX);
}

int32_t FrameRateMilli(float frameRate) {
    return static_cast<int32_t>(static_cast<double>(frameRate) * kPerThousand) + 1;
}

// Bits per frame for a rate in kbit/s, in 64 bits: a rate above 2147 kbit/s
// passes 2^31 before the division.
int64_t TargetBits64(int16_t rate, int32_t frameRateMilli) {
    return static_cast<int64_t>(rate) * kBitsPerKbitPerMilli / frameRateMilli;
}

int32_t TargetBits(int16_t rate, int32_t frameRateMilli) {
    return static_cast<int32_t>(TargetBits64(rate, frameRateMilli));
}

// Whether every rate that the level type reads (all `levels` of them for
// several levels, else the first) is 0 or more with a target that fits 32
// bits. A type that reads none passes.
bool RatesFit(const int16_t *rates, int16_t levels, int16_t type, int32_t frameRateMilli) {
    int16_t read = 0;
    if (type == QELENC_RATE_LEVELS) {
        read = levels;
    } else if (type == QELENC_RATE_KEY_FRAMES || type == QELENC_RATE_CHANGED_ONLY) {
        read = 1;
    }
    for (int i = 0; i < read; ++i) {
        if (rates[i] < 0 || TargetBits64(rates[i], frameRateMilli) > INT32_MAX) {
            return false;
        }
    }
    return true;
}

} // namespace

int16_t SetEnc(codec::CodecState &c, int32_t qArgument, int32_t optionA, int32_t framePairing, int32_t optionB,
               int32_t optionFlag) {
    state::Settings &settings = c.settings;
    const int16_t q = static_cast<int16_t>(qArgument);

    settings.quantiser = q;
    StoreOptions(c, optionA, framePairing, optionB, optionFlag);
    if (q >= kLowestFixedArgument && q <= kHighestFixedArgument) {
        settings.constantBitrate = 0;
        settings.quantiser = LimitQuantiser(q);
        c.codecParams.quantiser = settings.quantiser;
        return QELENC_OK;
    }
    settings.constantBitrate = 1;
    settings.configuredTargetBits[0] = q < 0 ? -q : q;
    if (q >= kKeyFrameOnlyRate) {
        settings.intraOnly = q;
    } else if (q <= -kKeyFrameOnlyRate) {
        settings.intraOnly = -q;
    }
    if (settings.intraOnly != 0) {
        settings.configuredTargetBits[0] = Div32(kKeyFrameOnlyBits, Sub32(settings.intraOnly, kKeyFrameOnlyRate - 1));
    }
    settings.requestedTargetBits = settings.configuredTargetBits[0];
    return QELENC_OK;
}

int16_t SetEncEx(codec::CodecState &c, int32_t levelsArgument, const int16_t *rates, int32_t optionExFlag,
                 int32_t optionA, int32_t framePairing, int32_t optionB, int32_t optionFlag, float frameRate,
                 int32_t typeArgument) {
    state::Settings &settings = c.settings;
    const int16_t levels = static_cast<int16_t>(levelsArgument);
    const int16_t type = static_cast<int16_t>(typeArgument);

    if (rates == nullptr && levels >= 1) {
        return QELENC_ERR_GENERAL;
    }
    // A frame rate without a meaningful frameRateMilli, the divisor of every
    // target, changes nothing.
    if (!FrameRateFits(frameRate)) {
        return QELENC_ERR_GENERAL;
    }
    const state::Settings before = settings;
    settings.frameRateMilli = FrameRateMilli(frameRate);
    if (levels < 1 || levels > kMaxLevels) {
        return QELENC_ERR_GENERAL;
    }
    if (levels == 1) {
        optionFlag = 1;
    }
    c.codecParams.optionEx = optionExFlag != 0 ? 1 : 0;
    StoreOptions(c, optionA, framePairing, optionB, optionFlag);
    settings.levelCount = levels;
    settings.constantBitrate = 1;
    settings.intraOnly = 0;
    settings.firstLevelRate = 0;
    settings.staticFrameMode = 0;

    // Every rate is checked before any target is written, as a refused
    // type leaves the targets of the last call.
    if (!RatesFit(rates, levels, type, settings.frameRateMilli)) {
        return QELENC_ERR_GENERAL;
    }
    const int32_t milli = settings.frameRateMilli;
    if (type == QELENC_RATE_CHANGED_ONLY) {
        settings.levelCount = 1;
        settings.staticFrameMode = 1;
        settings.configuredTargetBits[0] = TargetBits(rates[0], milli);
    } else if (type == QELENC_RATE_LEVELS && levels > 1) {
        settings.firstLevelRate = rates[0] * kPerThousand;
        for (int i = 1; i < levels; ++i) {
            settings.configuredTargetBits[i] = TargetBits(rates[i], milli);
        }
        settings.configuredTargetBits[0] = settings.configuredTargetBits[1];
    } else if (type == QELENC_RATE_KEY_FRAMES) {
        settings.intraOnly = rates[0] * kPerThousand;
        settings.configuredTargetBits[0] = TargetBits(rates[0], milli);
    } else if (type == QELENC_RATE_LEVELS) {
        settings.configuredTargetBits[0] = TargetBits(rates[0], milli);
    } else {
        return QELENC_ERR_GENERAL;
    }
    settings.requestedTargetBits = settings.configuredTargetBits[0];
    if (settings.firstLevelRate != before.firstLevelRate || settings.frameRateMilli != before.frameRateMilli ||
        !std::equal(settings.configuredTargetBits, settings.configuredTargetBits + kMaxLevels,
                    before.configuredTargetBits)) {
        settings.targetsChanged = 1;
    }
    return QELENC_OK;
}

} // namespace qelenc::api
