// Each preset against fast on fine detail, by SSIM at equal bits: a
// preset whose rate-distortion decisions weigh squared error alone can save
// PSNR while it loses what SSIM sees (trying the zero vector for every
// macroblock did so on the mandelbrot zoom: 9 to 14 % more bits than fast
// for the same SSIM). SSIM comes from ffmpeg's ssim filter against the clip,
// the bytes from the video packets.
#include "tool_support.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tool_support::Quote;
using tool_support::Result;

struct RatePoint {
    double logRate;  // natural log of the bytes
    double quality;  // SSIM as dB of 1 - SSIM
};

// The log-rate of `curve` (sorted by quality) at `quality`, linear between
// points.
double LogRateAt(const std::vector<RatePoint> &curve, double quality) {
    for (size_t i = 1; i < curve.size(); ++i) {
        if (quality <= curve[i].quality || i + 1 == curve.size()) {
            const RatePoint &a = curve[i - 1], &b = curve[i];
            return a.logRate + (b.logRate - a.logRate) * (quality - a.quality) / (b.quality - a.quality);
        }
    }
    return curve.back().logRate;
}

// Bjontegaard's rate difference of `test` against `reference` in per cent
// (negative: fewer bits for the same quality), the curves linear between
// points, averaged over the qualities both reach.
double BdRate(const std::vector<RatePoint> &reference, const std::vector<RatePoint> &test) {
    const double low = std::max(reference.front().quality, test.front().quality);
    const double high = std::min(reference.back().quality, test.back().quality);
    constexpr int kSteps = 200;
    double sum = 0;
    for (int s = 0; s < kSteps; ++s) {
        const double q = low + (high - low) * (s + 0.5) / kSteps;
        sum += LogRateAt(test, q) - LogRateAt(reference, q);
    }
    return (std::exp(sum / kSteps) - 1) * 100;
}

class PresetQualityTest : public tool_support::ScratchTest {
protected:
    RatePoint Encode(const std::string &preset, int quantiser) {
        const Result r = tool_support::RunIn("QELENC_CODEC_OPTIONS=preset=" + preset + " " + Quote(QELENC_BIN) +
                                               " -i clip.y4m --source yv12 -q " + std::to_string(quantiser) +
                                               " --quiet -y -o out.avi",
                                           directory);
        EXPECT_EQ(r.exit, 0) << r.output;
        double bytes = 0;
        for (size_t s : tool_support::PacketSizes(directory + "/out.avi")) {
            bytes += static_cast<double>(s);
        }
        const Result m = tool_support::RunIn(
            "ffmpeg -nostdin -hide_banner -i out.avi -i clip.y4m -lavfi '[0:v][1:v]ssim' -f null -", directory);
        EXPECT_EQ(m.exit, 0) << m.output;
        const size_t at = m.output.find("SSIM Y:");
        EXPECT_NE(at, std::string::npos) << m.output;
        const double ssim = at == std::string::npos ? 0 : std::strtod(m.output.c_str() + at + 7, nullptr);
        return {std::log(bytes), -10 * std::log10(1 - ssim)};
    }

    // Quantisers from fine to coarse give qualities from high to low: the
    // curve comes back sorted by quality.
    std::vector<RatePoint> Curve(const std::string &preset) {
        std::vector<RatePoint> curve;
        for (int q : {14, 8, 4}) {
            curve.push_back(Encode(preset, q));
        }
        return curve;
    }
};

// 30 frames of the mandelbrot zoom at 176x144, each preset at quantisers 4,
// 8 and 14: no preset needs more bits than fast for the same SSIM.
TEST_F(PresetQualityTest, NoPresetLosesSsimToFastOnFineDetail) {
    ASSERT_EQ(tool_support::RunIn("ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=176x144:rate=30 "
                                  "-frames:v 30 -pix_fmt yuv420p clip.y4m",
                                  directory)
                  .exit,
              0);
    const std::vector<RatePoint> fast = Curve("fast");
    for (size_t i = 1; i < fast.size(); ++i) {
        ASSERT_GT(fast[i].quality, fast[i - 1].quality);
        ASSERT_GT(fast[i].logRate, fast[i - 1].logRate);
    }
    for (const char *preset : {"medium", "slow"}) {
        SCOPED_TRACE(preset);
        const std::vector<RatePoint> curve = Curve(preset);
        for (size_t i = 1; i < curve.size(); ++i) {
            ASSERT_GT(curve[i].quality, curve[i - 1].quality);
        }
        const double bd = BdRate(fast, curve);
        std::printf("%s against fast, SSIM: %+.1f %%\n", preset, bd);
        EXPECT_LE(bd, 0.0);
    }
}

} // namespace
