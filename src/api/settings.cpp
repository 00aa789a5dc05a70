#include "api/settings.h"

#include <cmath>

#include "api/arithmetic.h"
#include "api/encoder_state.h"
#include "codec/codec_params.h"

namespace qelenc::api {

namespace {

// Option words and frame pairing go into the settings and into the block at
// once, so a call during a run reaches the module with the next frame.
void StoreOptions(int32_t optionA, int32_t framePairing, int32_t optionB, int32_t optionFlag) {
    EncoderState &s = encoderState;
    CodecParams &params = codec::codecParams;
    s.optionA = static_cast<uint16_t>(optionA);
    s.framePairing = static_cast<int16_t>(framePairing);
    s.optionB = static_cast<uint16_t>(optionB);
    params.optionA = s.optionA;
    params.framePairing = static_cast<uint16_t>(s.framePairing);
    params.optionB = s.optionB;
    s.optionD = optionFlag != 0 ? 1000 : 0;
    params.optionD = s.optionD;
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
int32_t TargetBits(int16_t rate) { return Div32(Mul32(rate, 1000000), encoderState.frameRateMilli); }

} // namespace

int16_t SetEnc(int32_t qArgument, int32_t optionA, int32_t framePairing, int32_t optionB, int32_t optionFlag) {
    EncoderState &s = encoderState;
    const int16_t q = static_cast<int16_t>(qArgument);

    s.quantiser = q;
    StoreOptions(optionA, framePairing, optionB, optionFlag);
    if (q >= 1 && q <= 29999) {
        s.constantBitrate = 0;
        s.quantiser = LimitQuantiser(q);
        codec::codecParams.quantiser = s.quantiser;
        return 0;
    }
    s.constantBitrate = 1;
    s.configuredTargetBits[0] = q < 0 ? -q : q;
    if (q >= 30000) {
        s.intraOnly = q;
    } else if (q <= -30000) {
        s.intraOnly = -q;
    }
    if (s.intraOnly != 0) {
        s.configuredTargetBits[0] = Div32(250000, Sub32(s.intraOnly, 29999));
    }
    s.requestedTargetBits = s.configuredTargetBits[0];
    return 0;
}

int16_t SetEncEx(int32_t levelsArgument, const int16_t *rates, int32_t optionExFlag, int32_t optionA,
                 int32_t framePairing, int32_t optionB, int32_t optionFlag, float frameRate, int32_t typeArgument) {
    EncoderState &s = encoderState;
    const int16_t levels = static_cast<int16_t>(levelsArgument);
    const int16_t type = static_cast<int16_t>(typeArgument);

    if (rates == nullptr && levels >= 1) {
        return -1;
    }
    s.frameRateMilli = FrameRateMilli(frameRate);
    if (levels < 1 || levels > kMaxLevels) {
        return -1;
    }
    if (levels == 1) {
        optionFlag = 1;
    }
    codec::codecParams.optionEx = optionExFlag != 0 ? 1 : 0;
    StoreOptions(optionA, framePairing, optionB, optionFlag);
    s.levelCount = levels;
    s.constantBitrate = 1;
    s.intraOnly = 0;
    s.firstLevelRate = 0;
    s.staticFrameMode = 0;

    if (type == 2) {
        s.levelCount = 1;
        s.staticFrameMode = 1;
        s.configuredTargetBits[0] = TargetBits(rates[0]);
    } else if (type == 0 && levels > 1) {
        s.firstLevelRate = Mul32(rates[0], 1000);
        for (int i = 1; i < levels; ++i) {
            s.configuredTargetBits[i] = TargetBits(rates[i]);
        }
        s.configuredTargetBits[0] = s.configuredTargetBits[1];
    } else if (type == 1) {
        s.intraOnly = Mul32(rates[0], 1000);
        s.configuredTargetBits[0] = TargetBits(rates[0]);
    } else if (type == 0) {
        s.configuredTargetBits[0] = TargetBits(rates[0]);
    } else {
        return -1;
    }
    s.requestedTargetBits = s.configuredTargetBits[0];
    return 0;
}

} // namespace qelenc::api
