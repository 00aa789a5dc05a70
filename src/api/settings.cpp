#include "api/settings.h"

#include <cmath>

#include "state/arithmetic.h"
#include "state/encoder_state.h"
#include "codec/codec_params.h"

namespace qelenc::api {

namespace {

using state::Add32;
using state::Div32;
using state::kMaxLevels;
using state::Mul32;
using state::Sub32;

// Option words and frame pairing go into the settings and into the block at
// once, so a call during a run reaches the module with the next frame.
void StoreOptions(int32_t optionA, int32_t framePairing, int32_t optionB, int32_t optionFlag) {
    state::Settings &settings = state::settings;
    CodecParams &params = codec::codecParams;
    settings.optionA = static_cast<uint16_t>(optionA);
    settings.framePairing = static_cast<int16_t>(framePairing);
    settings.optionB = static_cast<uint16_t>(optionB);
    params.optionA = settings.optionA;
    params.framePairing = static_cast<uint16_t>(settings.framePairing);
    params.optionB = settings.optionB;
    settings.optionD = optionFlag != 0 ? 1000 : 0;
    params.optionD = settings.optionD;
}

// frameRate * 1000 is exact in double for every single-precision value.
// A product outside the 32-bit range truncates to the x87 "integer
// indefinite" 0x80000000, as a 32-bit Windows build's conversion does.
int32_t FrameRateMilli(float frameRate) {
    double product = static_cast<double>(frameRate) * 1000.0;
    int32_t truncated = INT32_MIN;
    if (std::isfinite(product) && product > -2147483649.0 && product < 2147483648.0) {
        truncated = static_cast<int32_t>(product);
    }
    return Add32(truncated, 1);
}

// Bits per frame for a rate in kbit/s.
int32_t TargetBits(int16_t rate) { return Div32(Mul32(rate, 1000000), state::settings.frameRateMilli); }

} // namespace

int16_t SetEnc(int32_t qArgument, int32_t optionA, int32_t framePairing, int32_t optionB, int32_t optionFlag) {
    state::Settings &settings = state::settings;
    const int16_t q = static_cast<int16_t>(qArgument);

    settings.quantiser = q;
    StoreOptions(optionA, framePairing, optionB, optionFlag);
    if (q >= 1 && q <= 29999) {
        settings.constantBitrate = 0;
        settings.quantiser = LimitQuantiser(q);
        codec::codecParams.quantiser = settings.quantiser;
        return 0;
    }
    settings.constantBitrate = 1;
    settings.configuredTargetBits[0] = q < 0 ? -q : q;
    if (q >= 30000) {
        settings.intraOnly = q;
    } else if (q <= -30000) {
        settings.intraOnly = -q;
    }
    if (settings.intraOnly != 0) {
        settings.configuredTargetBits[0] = Div32(250000, Sub32(settings.intraOnly, 29999));
    }
    settings.requestedTargetBits = settings.configuredTargetBits[0];
    return 0;
}

int16_t SetEncEx(int32_t levelsArgument, const int16_t *rates, int32_t optionExFlag, int32_t optionA,
                 int32_t framePairing, int32_t optionB, int32_t optionFlag, float frameRate, int32_t typeArgument) {
    state::Settings &settings = state::settings;
    const int16_t levels = static_cast<int16_t>(levelsArgument);
    const int16_t type = static_cast<int16_t>(typeArgument);

    if (rates == nullptr && levels >= 1) {
        return -1;
    }
    settings.frameRateMilli = FrameRateMilli(frameRate);
    if (levels < 1 || levels > kMaxLevels) {
        return -1;
    }
    if (levels == 1) {
        optionFlag = 1;
    }
    codec::codecParams.optionEx = optionExFlag != 0 ? 1 : 0;
    StoreOptions(optionA, framePairing, optionB, optionFlag);
    settings.levelCount = levels;
    settings.constantBitrate = 1;
    settings.intraOnly = 0;
    settings.firstLevelRate = 0;
    settings.staticFrameMode = 0;

    if (type == 2) {
        settings.levelCount = 1;
        settings.staticFrameMode = 1;
        settings.configuredTargetBits[0] = TargetBits(rates[0]);
    } else if (type == 0 && levels > 1) {
        settings.firstLevelRate = Mul32(rates[0], 1000);
        for (int i = 1; i < levels; ++i) {
            settings.configuredTargetBits[i] = TargetBits(rates[i]);
        }
        settings.configuredTargetBits[0] = settings.configuredTargetBits[1];
    } else if (type == 1) {
        settings.intraOnly = Mul32(rates[0], 1000);
        settings.configuredTargetBits[0] = TargetBits(rates[0]);
    } else if (type == 0) {
        settings.configuredTargetBits[0] = TargetBits(rates[0]);
    } else {
        return -1;
    }
    settings.requestedTargetBits = settings.configuredTargetBits[0];
    return 0;
}

} // namespace qelenc::api
