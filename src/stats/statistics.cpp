#include "stats/statistics.h"

#include <cstdint>

#include "state/arithmetic.h"
#include "platform/platform.h"

namespace qelenc::stats {

namespace {

constexpr size_t kTextBytes = 4096;
constexpr size_t kLineBytes = 80;

using state::Div32;
using state::Mul32;
using state::Sub32;

// Appends one formatted line. Every number is printed by "%ld" from a long,
// which holds the 32-bit values on both platforms.
template <typename... Values>
void AppendLine(char *text, const char *format, Values... values) {
    char line[kLineBytes];
    platform::FormatText(line, sizeof line, format, static_cast<long>(values)...);
    platform::AppendText(text, kTextBytes, line);
}

// frames per second with one decimal, the tenths cut, not rounded; computed
// in 64 bits so that the product stays right past 214749 frames.
void AppendSpeed(char *text, int32_t frames, int32_t milliseconds) {
    const int64_t whole = static_cast<int64_t>(frames) * 1000 / milliseconds;
    const int64_t tenths = static_cast<int64_t>(frames) * 10000 / milliseconds % 10;
    AppendLine(text, "\tEncoder speed frames/sec: %ld.%ld \n", state::Wrap32(whole), state::Wrap32(tenths));
}

} // namespace

void StoreReportedBaseTarget(ratecontrol::RateState &s) {
    if (s.settings.firstLevelRate != 0) {
        s.rateControl.levelTargetBits[0] = Div32(Mul32(s.settings.firstLevelRate, 1000), s.settings.frameRateMilli);
    }
}

void WriteStatistics(const ratecontrol::RateState &s, const char *path) {
    if (path == nullptr) {
        return;
    }
    const state::Settings &settings = s.settings;
    const state::Run &run = s.run;
    const ratecontrol::RateControl &rc = s.rateControl;
    char text[kTextBytes];

    platform::CopyText(text, sizeof text, "Bitrate Statistics:\n");
    platform::AppendText(text, sizeof text, run.codec != nullptr && run.codec->rateFlavour == state::RateFlavour::H263 ? "h263\n" : "tmsl\n");
    platform::AppendText(text, sizeof text, settings.constantBitrate != 0 ? "const bitrate\n" : "const quality\n");
    AppendLine(text, "\tFrames: %ld\n", run.frameCount);
    if (run.encodeTimeMs > 1000) {
        AppendSpeed(text, run.frameCount, run.encodeTimeMs);
    }
    AppendLine(text, "\tNumber of key frames: %ld frames\n", rc.keyFrameCount);
    if (rc.keyFrameCount > 2) {
        AppendLine(text, "\tKey frame every: %ld frames\n", run.frameCount / rc.keyFrameCount);
    }

    // A value whose divisor is 0 prints as 0 (Div32).
    const int levels = settings.levelCount < ratecontrol::kMaxLevels ? settings.levelCount : ratecontrol::kMaxLevels;
    for (int i = 0; i < levels; ++i) {
        const int32_t quantSum = rc.levelQuantSum[i];
        const int32_t coded = Sub32(run.frameCount, rc.levelSkipCount[i]);
        const int32_t target = rc.levelTargetBits[i];
        const int32_t bits = rc.levelTotalBits[i];
        AppendLine(text, "\tlevel=%ld\n", i);
        AppendLine(text, "\tAverage Q=%ld.%ld  Target frame size=%ld bits\n", Div32(quantSum, coded),
                   Div32(Mul32(10, quantSum), coded) % 10, target);
        // The error's mean needs a division by the frame count, so with no
        // frames it prints 0 like every other such value.
        const int32_t bitrateError =
            run.frameCount != 0 ? Div32(Mul32(Sub32(Div32(bits, run.frameCount), target), 100), target) : 0;
        AppendLine(text, "\tSkipped=%ld percent, Bitrate Error=%ld percent\n",
                   Div32(Mul32(rc.levelSkipCount[i], 100), run.frameCount), bitrateError);
        AppendLine(text, "\t Total Size=%ld bytes\n", bits / 8);
    }

    platform::WriteReportFile(path, text);
}

} // namespace qelenc::stats
