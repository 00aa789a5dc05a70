// The range conversions between the library's full-range planes and the
// limited range H.263 carries, against libswscale's own conversion of every
// sample value and against the exact BT.601 scaling in double.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

#include "sample_map.h"

namespace {

// libswscale's 4:2:0 range conversion, 1:1; the ranges are set before the
// context is initialised, as libswscale wants them.
struct SwsRange {
    std::vector<uint8_t> luma, chroma;  // indexed by the input value
};

SwsRange SwscaleRange(int fromRange, int toRange) {
    // 512 x 4 pixels: luma row 0 holds 0..255 twice, chroma row 0 0..255.
    const int w = 512, h = 4;
    std::vector<uint8_t> y(w * h), u(w / 2 * h / 2), v(w / 2 * h / 2), oy(y.size()), ou(u.size()), ov(v.size());
    for (int i = 0; i < w * h; ++i) {
        y[i] = static_cast<uint8_t>(i % 256);
    }
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = v[i] = static_cast<uint8_t>(i % 256);
    }
    SwsContext *s = sws_alloc_context();
    av_opt_set_int(s, "srcw", w, 0);
    av_opt_set_int(s, "srch", h, 0);
    av_opt_set_int(s, "dstw", w, 0);
    av_opt_set_int(s, "dsth", h, 0);
    av_opt_set_int(s, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(s, "src_range", fromRange, 0);
    av_opt_set_int(s, "dst_range", toRange, 0);
    av_opt_set_int(s, "sws_flags", SWS_POINT, 0);
    EXPECT_GE(sws_init_context(s, nullptr, nullptr), 0);
    const uint8_t *in[4] = {y.data(), u.data(), v.data(), nullptr};
    const int strides[4] = {w, w / 2, w / 2, 0};
    uint8_t *out[4] = {oy.data(), ou.data(), ov.data(), nullptr};
    sws_scale(s, in, strides, 0, h, out, strides);
    sws_freeContext(s);
    return {std::vector<uint8_t>(oy.begin(), oy.begin() + 256), std::vector<uint8_t>(ou.begin(), ou.begin() + 256)};
}

using RowPath = void (*)(const uint8_t *, uint8_t *, size_t, sample_map::Map, sample_map::Map);

double Exact(int value, bool luma, bool widen) {
    const double scale = luma ? 219.0 / 255.0 : 224.0 / 255.0;
    const double centre = luma ? 16.0 : 128.0, from = luma ? 0.0 : 128.0;
    double x = widen ? (value - centre) / scale + from : (value - from) * scale + centre;
    return x < 0 ? 0 : (x > 255 ? 255 : x);
}

TEST(SampleMap, EachMapIsExactAndAgreesWithSwscale) {
    const struct {
        const char *name;
        sample_map::Map map;
        bool luma, widen;
    } cases[] = {{"limit luma", sample_map::kLimitLuma, true, false},
                 {"limit chroma", sample_map::kLimitChroma, false, false},
                 {"widen luma", sample_map::kWidenLuma, true, true},
                 {"widen chroma", sample_map::kWidenChroma, false, true}};
    const SwsRange limit = SwscaleRange(1, 0), widen = SwscaleRange(0, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> &reference = c.widen ? (c.luma ? widen.luma : widen.chroma)
                                                        : (c.luma ? limit.luma : limit.chroma);
        // Every value through each path; 250 and 6 reach the shorter
        // vector step and the scalar tail too.
        std::vector<uint8_t> in(256), out(256);
        for (int i = 0; i < 256; ++i) {
            in[i] = static_cast<uint8_t>(i);
        }
        sample_map::RowSse2(in.data(), out.data(), 256, c.map, c.map);
        std::vector<RowPath> paths = {sample_map::RowSse2, sample_map::Row};
        if (sample_map::HasAvx2()) {
            paths.push_back(sample_map::RowAvx2);
        }
        for (RowPath path : paths) {
            std::vector<uint8_t> whole(256), parts(256);
            path(in.data(), whole.data(), 256, c.map, c.map);
            path(in.data(), parts.data(), 250, c.map, c.map);
            path(in.data() + 250, parts.data() + 250, 6, c.map, c.map);
            EXPECT_EQ(whole, out);
            EXPECT_EQ(parts, out);
        }
        int disagreements = 0;
        for (int v = 0; v < 256; ++v) {
            SCOPED_TRACE(v);
            const double exact = Exact(v, c.luma, c.widen);
            EXPECT_EQ(out[v], sample_map::Apply(static_cast<uint8_t>(v), c.map));
            EXPECT_LE(std::fabs(out[v] - exact), 0.5);
            // libswscale's 14-bit arithmetic may round the other way only
            // where the exact result lies within a hundredth of a half.
            if (out[v] != reference[v]) {
                ++disagreements;
                EXPECT_LT(std::fabs(std::fabs(exact - std::floor(exact)) - 0.5), 0.01) << exact;
                EXPECT_EQ(std::abs(out[v] - reference[v]), 1);
            }
        }
        EXPECT_LE(disagreements, 2);
    }
}

// Packed 4:2:2 maps its even and odd samples with their own maps.
TEST(SampleMap, PackedRowsAlternateTheirMaps) {
    std::vector<uint8_t> in(2 * 40), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = i % 2 == 0 ? 235 : 16;  // YUYV: white luma, extreme chroma
    }
    sample_map::Row(in.data(), out.data(), in.size(), sample_map::kWidenLuma, sample_map::kWidenChroma);
    for (size_t i = 0; i < out.size(); ++i) {
        // 235 widens to 255 as luma; chroma 16 to 0 or 1 (exactly half
        // way: (16 - 128) * 255 / 224 = -127.5).
        if (i % 2 == 0) {
            EXPECT_EQ(out[i], 255) << i;
        } else {
            EXPECT_LE(out[i], 1) << i;
        }
    }
    // Mixed values: each sample by its own map, on every path, against the
    // exact scaling rounded to nearest (none of these values lies half way:
    // only chroma 16 and 240 do).
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    std::vector<RowPath> paths = {sample_map::RowSse2, sample_map::Row};
    if (sample_map::HasAvx2()) {
        paths.push_back(sample_map::RowAvx2);
    }
    for (RowPath path : paths) {
        path(in.data(), out.data(), in.size(), sample_map::kWidenChroma, sample_map::kWidenLuma);
        for (size_t i = 0; i < in.size(); ++i) {
            const bool luma = i % 2 == 1;
            EXPECT_EQ(out[i], static_cast<int>(std::floor(Exact(in[i], luma, true) + 0.5))) << i;
        }
    }
}

// What the host widens, the modules' limiting gives back: every
// limited-range value, luma 16..235 and chroma 16..240.
TEST(SampleMap, LimitingUndoesWidening) {
    for (int v = 16; v <= 240; ++v) {
        const uint8_t value = static_cast<uint8_t>(v);
        if (v <= 235) {
            EXPECT_EQ(sample_map::Apply(sample_map::Apply(value, sample_map::kWidenLuma), sample_map::kLimitLuma), v);
        }
        EXPECT_EQ(sample_map::Apply(sample_map::Apply(value, sample_map::kWidenChroma), sample_map::kLimitChroma), v);
    }
}

} // namespace
