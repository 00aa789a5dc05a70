// The preview PNG the host saves, for every source format, against the
// source frame scaled to half size by libswscale.
#include "tool_support.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using tool_support::ReadPicture;
using tool_support::RgbPicture;

// Eight flat blocks of the colours every palette holds exactly (each channel
// 0 or 255), four across and two down, none placed as its mirror image: a
// picture upside down, mirrored or with red and blue exchanged is far from
// it, and so is one whose levels are squeezed into limited range (black at
// 16, white at 235).
RgbPicture Blocks(int width, int height) {
    static const uint8_t colours[2][4][3] = {{{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255}},
                                             {{0, 0, 255}, {255, 0, 255}, {0, 0, 0}, {255, 255, 255}}};
    RgbPicture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t *c = colours[y * 2 / height][x * 4 / width];
            uint8_t *px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
            px[0] = c[0];
            px[1] = c[1];
            px[2] = c[2];
        }
    }
    return p;
}

// The colour as a 16-bit format holds it: the top 5 bits of each channel
// (6 of green in 5-6-5), which the library widens by a shift.
RgbPicture AsTheFormatHoldsIt(RgbPicture p, const std::string &format) {
    if (format == "rgb555" || format == "rgb565") {
        for (size_t i = 0; i < p.rgb.size(); ++i) {
            const bool sixBits = format == "rgb565" && i % 3 == 1;
            p.rgb[i] = static_cast<uint8_t>(p.rgb[i] & (sixBits ? 0xFC : 0xF8));
        }
    }
    return p;
}

RgbPicture HalfSize(const RgbPicture &p) {
    RgbPicture half{p.width / 2, p.height / 2, std::vector<uint8_t>(p.rgb.size() / 4)};
    SwsContext *s = sws_getContext(p.width, p.height, AV_PIX_FMT_RGB24, half.width, half.height, AV_PIX_FMT_RGB24,
                                   SWS_AREA, nullptr, nullptr, nullptr);
    const uint8_t *in[4] = {p.rgb.data(), nullptr, nullptr, nullptr};
    const int inStride[4] = {3 * p.width, 0, 0, 0};
    uint8_t *out[4] = {half.rgb.data(), nullptr, nullptr, nullptr};
    const int outStride[4] = {3 * half.width, 0, 0, 0};
    sws_scale(s, in, inStride, 0, p.height, out, outStride);
    sws_freeContext(s);
    return half;
}

// Mean absolute difference per channel over the first `rows` rows.
double MeanAbsoluteError(const RgbPicture &a, const RgbPicture &b, int rows) {
    double sum = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < a.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                sum += std::abs(a.at(x, y)[k] - b.at(x, y)[k]);
            }
        }
    }
    return sum / (3.0 * a.width * rows);
}

class PreviewTest : public tool_support::ScratchTest {};

// The library writes the preview from its planes, which hold every format
// upright; the host saves it top row first. A 4-bit palettised frame holds
// only two thirds of the preview's bytes, so only those rows are written
// (the rest stay black) and compared.
TEST_F(PreviewTest, EveryFormatPreviewsUprightInItsColours) {
    const char *formats[] = {"bgr24", "rgb555", "rgb565", "pal8", "pal6", "pal4",
                             "yuy2",  "uyvy",   "cyuv",   "yv12", "qciy"};
    const struct {
        int width, height;
    } sizes[] = {{176, 144}, {352, 288}};
    for (const auto &size : sizes) {
        const RgbPicture scene = Blocks(size.width, size.height);
        ASSERT_TRUE(tool_support::WritePng(directory + "/scene.png", scene));
        const std::string dimensions = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const char *format : formats) {
            SCOPED_TRACE(testing::Message() << dimensions << " " << format);
            const RgbPicture expected = HalfSize(AsTheFormatHoldsIt(scene, format));
            tool_support::Result r = Host("-i scene.png --frames 1 --size " + dimensions + " --source " + format +
                                          " --preview preview.png --quiet -y -o out.avi");
            ASSERT_EQ(r.exit, 0) << r.output;
            const RgbPicture preview = ReadPicture(directory + "/preview.png");
            ASSERT_EQ(preview.width, expected.width);
            ASSERT_EQ(preview.height, expected.height);
            const int rows = std::string(format) == "pal4" ? expected.height * 2 / 3 : expected.height;
            const double error = MeanAbsoluteError(preview, expected, rows);
            std::printf("%s %s preview: mean absolute error %.2f\n", dimensions.c_str(), format, error);
            EXPECT_LT(error, 1.5);
            if (rows < expected.height) {
                EXPECT_EQ(preview.at(0, rows)[0] + preview.at(0, rows)[1] + preview.at(0, rows)[2], 0);
            }
        }
    }
}

} // namespace
