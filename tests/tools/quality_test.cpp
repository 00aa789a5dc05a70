// What the host writes through the H.263 module beside ffmpeg's own H.263
// encoder at the same quantiser on the same clip: both decoded by ffmpeg
// with no range hint, both measured by ffmpeg's psnr filter against the
// source clip as ffmpeg reads it, both sized by their video packets. An RGB
// clip is brought to 4:2:0 for the comparison by ffmpeg's scaler with
// accurate rounding: its default rounding, which ffmpeg also feeds its own
// encoder, puts luma up to a step low (a quarter of the pattern's samples),
// and a reference made that way would count the bias as ffmpeg's merit and
// as the library's exactly rounded tables' fault.
#include "tool_support.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>

#include "source.h"

namespace {

using tool_support::Quote;
using tool_support::Result;

constexpr int kFrames = 30;

struct Measured {
    size_t bytes = 0;
    size_t pictures = 0;  // non-empty packets
    double psnr = 0;      // luma, dB
    int compared = 0;     // frames the psnr filter paired
};

class QualityTest : public tool_support::ScratchTest {
protected:
    // The built-in pattern's first frames as raw 24-bit BGR, the same
    // pictures the host codes when it has no input.
    void WritePattern(int width, int height, const std::string &name) {
        std::unique_ptr<qelenc_tool::PictureSource> pattern(qelenc_tool::OpenPattern(width, height));
        qelenc_tool::Picture picture;
        std::ofstream out(directory + "/" + name, std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(pattern->Next(picture));
            ASSERT_EQ(picture.frame->format, AV_PIX_FMT_BGR24);
            for (int y = 0; y < height; ++y) {
                out.write(reinterpret_cast<const char *>(picture.frame->data[0] + y * picture.frame->linesize[0]),
                          3 * width);
            }
        }
    }

    // `encoded` decoded by ffmpeg beside the reference input `reference`
    // (ffmpeg input options and file).
    Measured Measure(const std::string &encoded, const std::string &reference) {
        Measured m;
        const std::vector<size_t> sizes = tool_support::PacketSizes(directory + "/" + encoded);
        m.bytes = std::accumulate(sizes.begin(), sizes.end(), size_t{0});
        for (size_t s : sizes) {
            m.pictures += s > 0 ? 1 : 0;
        }
        const Result r = tool_support::RunIn("ffmpeg -nostdin -hide_banner -i " + Quote(encoded) + " " + reference +
                                               " -lavfi '[1:v]scale=flags=bicubic+accurate_rnd,format=yuv420p[r];"
                                               "[0:v][r]psnr=stats_file=psnr.log'"
                                               " -f null -",
                                           directory);
        EXPECT_EQ(r.exit, 0) << r.output;
        const size_t at = r.output.find("PSNR y:");
        EXPECT_NE(at, std::string::npos) << r.output;
        if (at != std::string::npos) {
            m.psnr = std::strtod(r.output.c_str() + at + 7, nullptr);
        }
        std::ifstream log(directory + "/psnr.log");
        std::string line;
        while (std::getline(log, line)) {
            ++m.compared;
        }
        return m;
    }

    // ffmpeg's own encoder on `input` (input options, file and filters).
    Measured Ffmpeg(const std::string &input, int quantiser, const std::string &reference) {
        const Result r = tool_support::RunIn("ffmpeg -nostdin -v error -y " + input + " -c:v h263 -q:v " +
                                               std::to_string(quantiser) + " -g 600 ffmpeg.avi",
                                           directory);
        EXPECT_EQ(r.exit, 0) << r.output;
        return Measure("ffmpeg.avi", reference);
    }

    // The host at a quantiser, the module under `options`.
    Measured Ours(const std::string &input, const std::string &size, const char *source, int quantiser,
                  const std::string &reference, const std::string &options = "preset=fast") {
        const Result r = tool_support::RunIn("QELENC_CODEC_OPTIONS=" + Quote(options) + " " + Quote(QELENC_BIN) +
                                               " " + input + " --size " + size + " --source " + source + " -q " +
                                               std::to_string(quantiser) + " --frames " + std::to_string(kFrames) +
                                               " --quiet -y -o ours.avi",
                                           directory);
        EXPECT_EQ(r.exit, 0) << r.output;
        return Measure("ours.avi", reference);
    }
};

// Under the fast preset (libavcodec's defaults), every case: each picture
// decodes, the luma PSNR is at most 0.5 dB below ffmpeg's and the bytes at
// most 5 % above. The pattern and the RGB clip reach both encoders as the
// same RGB pictures; the 4:2:0 clip is coded straight from its planes by
// both, so under yv12 the same pictures reach libavcodec, and the stream is
// ffmpeg's: the same bytes, the PSNR to a hundredth of a dB. Under bgr24
// (the default source) the 4:2:0 clip goes through RGB, whose gamut clips
// testsrc2's colours: ffmpeg's own encoder gets the clip through RGB too.
TEST_F(QualityTest, H263AtFixedQuantiserMatchesFfmpegsOwn) {
    const struct {
        int width, height;
    } sizes[] = {{176, 144}, {352, 288}};
    for (const auto &s : sizes) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        WritePattern(s.width, s.height, "pattern.bgr");
        const std::string lavfi = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30";
        ASSERT_EQ(tool_support::RunIn(lavfi + ",format=rgb24 -frames:v 30 -c:v rawvideo clip.nut", directory).exit, 0);
        ASSERT_EQ(tool_support::RunIn(lavfi + " -frames:v 30 -pix_fmt yuv420p clip.y4m", directory).exit, 0);
        const std::string rawPattern = "-f rawvideo -pixel_format bgr24 -video_size " + size +
                                       " -framerate 15 -i pattern.bgr";
        const struct {
            const char *name;
            std::string host;       // the host's input options
            std::string reference;  // ffmpeg's
            std::vector<const char *> sources;
            bool exact;
            std::string theirs = "";  // filters before ffmpeg's own encoder
        } clips[] = {{"pattern", "", rawPattern, {"yv12", "bgr24"}, false},
                     {"testsrc2 rgb24", "-i clip.nut", "-i clip.nut", {"yv12", "bgr24"}, false},
                     {"testsrc2 yuv420p", "-i clip.y4m", "-i clip.y4m", {"yv12"}, true},
                     {"testsrc2 yuv420p via RGB", "-i clip.y4m", "-i clip.y4m", {"bgr24"}, false,
                      " -vf format=bgr24"}};
        for (const auto &clip : clips) {
            for (int q : {4, 8, 16}) {
                const Measured theirs = Ffmpeg(clip.reference + clip.theirs, q, clip.reference);
                ASSERT_EQ(theirs.pictures, static_cast<size_t>(kFrames));
                ASSERT_EQ(theirs.compared, kFrames);
                for (const char *source : clip.sources) {
                    SCOPED_TRACE(testing::Message() << clip.name << " " << size << " " << source << " q " << q);
                    const Measured ours = Ours(clip.host, size, source, q, clip.reference);
                    std::printf("| %s | %s | %s | %d | %zu | %zu | %.2f | %.2f |\n", clip.name, source, size.c_str(), q,
                                ours.bytes, theirs.bytes, ours.psnr, theirs.psnr);
                    EXPECT_EQ(ours.pictures, static_cast<size_t>(kFrames));
                    EXPECT_EQ(ours.compared, kFrames);
                    EXPECT_GE(ours.psnr, theirs.psnr - 0.5);
                    EXPECT_LE(static_cast<double>(ours.bytes), 1.05 * static_cast<double>(theirs.bytes));
                    if (clip.exact) {
                        EXPECT_NEAR(ours.psnr, theirs.psnr, 0.01);
                        EXPECT_EQ(ours.bytes, theirs.bytes);
                    }
                }
            }
        }
    }
}

// The picture headers of a raw H.263 stream, found by their byte-aligned
// picture start codes (22 bits 0000 0000 0000 0000 1000 00, as libavcodec
// aligns them): the PTYPE's two fixed bits, source format (1 sub-QCIF, 2
// QCIF, 3 CIF, 7 the extended type of H.263+) and its four optional modes
// (unrestricted vectors, arithmetic coding, advanced prediction, PB-frames).
struct PictureHeader {
    int fixedBits, format, optionalModes;
};

std::vector<PictureHeader> PictureHeaders(const std::string &stream) {
    std::vector<PictureHeader> headers;
    const auto *b = reinterpret_cast<const uint8_t *>(stream.data());
    for (size_t i = 0; i + 6 < stream.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || (b[i + 2] & 0xFC) != 0x80) {
            continue;
        }
        // Bits after the start code's first: 22 of it, 8 of the temporal
        // reference, then PTYPE from bit 30.
        auto bits = [&](int from, int count) {
            int v = 0;
            for (int n = from; n < from + count; ++n) {
                const size_t at = i * 8 + static_cast<size_t>(n);
                v = (v << 1) | ((b[at / 8] >> (7 - at % 8)) & 1);
            }
            return v;
        };
        headers.push_back({bits(30, 2), bits(35, 3), bits(39, 4)});
    }
    return headers;
}

// Under medium and slow, at both ends of the quantisers, the stream stays
// baseline H.263 (every picture header of its size with no optional mode),
// and ffmpeg and GStreamer's libav decoder read it with nothing to say; so
// they read every level of a multi-level run.
TEST_F(QualityTest, PresetsWriteBaselineStreamsThatDecodeCleanly) {
    const bool gstreamer =
        tool_support::RunIn("command -v gst-launch-1.0 && gst-inspect-1.0 avdec_h263", directory).exit == 0;
    auto expectCleanDecode = [&](const std::string &file) {
        SCOPED_TRACE(file);
        Result r = tool_support::RunIn("ffmpeg -nostdin -v error -i " + file + " -f null -", directory);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.output, "");
        if (gstreamer) {
            r = tool_support::RunIn("gst-launch-1.0 -q filesrc location=" + file + " ! avidemux ! avdec_h263 ! fakesink",
                                    directory);
            EXPECT_EQ(r.exit, 0);
            EXPECT_EQ(r.output, "");
        }
    };
    const struct {
        int width, height, format;
    } sizes[] = {{176, 144, 2}, {352, 288, 3}};
    for (const auto &s : sizes) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        ASSERT_EQ(tool_support::RunIn("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                          ":rate=30,noise=alls=12:allf=t -frames:v 30 -pix_fmt yuv420p clip.y4m",
                                      directory)
                      .exit,
                  0);
        for (const char *preset : {"preset=medium", "preset=slow"}) {
            for (int q : {4, 12, 29}) {
                SCOPED_TRACE(testing::Message() << size << " " << preset << " q " << q);
                const Measured ours = Ours("-i clip.y4m", size, "yv12", q, "-i clip.y4m", preset);
                EXPECT_EQ(ours.pictures, static_cast<size_t>(kFrames));
                expectCleanDecode("ours.avi");
                ASSERT_EQ(
                    tool_support::RunIn("ffmpeg -nostdin -v error -y -i ours.avi -c copy -f h263 ours.h263", directory)
                        .exit,
                    0);
                const std::vector<PictureHeader> headers =
                    PictureHeaders(tool_support::FileBytes(directory + "/ours.h263"));
                EXPECT_EQ(headers.size(), static_cast<size_t>(kFrames));
                for (const PictureHeader &h : headers) {
                    EXPECT_EQ(h.fixedBits, 2);
                    EXPECT_EQ(h.format, s.format);
                    EXPECT_EQ(h.optionalModes, 0);
                }
            }
            SCOPED_TRACE(testing::Message() << size << " " << preset << " three levels");
            ASSERT_EQ(tool_support::RunIn("QELENC_CODEC_OPTIONS=" + std::string(preset) + " " + Quote(QELENC_BIN) +
                                              " -i clip.y4m --size " + size +
                                              " --codec tmsl --rate 32,64,128 --quiet -y -o levels.avi && " +
                                              Quote(QELENC_BIN) + " split -y levels.avi",
                                          directory)
                          .exit,
                      0);
            for (const char *level : {"levels.L0.avi", "levels.L1.avi", "levels.L2.avi"}) {
                expectCleanDecode(level);
            }
        }
    }
}

} // namespace
