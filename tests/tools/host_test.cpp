// The command-line host and the reference H.263 module, end to end, checked
// by libavcodec's decoder against a float BT.601 model of the source.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int exit = -1;
    std::string output;  // stdout and stderr together
};

std::string Quote(const std::string &s) { return "'" + s + "'"; }

Result RunProgram(const std::string &binary, const std::string &arguments, const std::string &directory) {
    const std::string log = directory + "/run.log";
    const std::string command = "cd " + Quote(directory) + " && " + Quote(binary) + " " + arguments + " > " +
                                Quote(log) + " 2>&1";
    Result r;
    const int status = std::system(command.c_str());
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

bool Exists(const std::string &path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first
};

// A smooth moving scene: gradients, a drifting sine pattern and a disc.
Picture Scene(int width, int height, int t) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    const double cx = width * (0.3 + 0.02 * t), cy = height * 0.5, radius = height * 0.2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
            px[0] = static_cast<uint8_t>(40 + 170.0 * x / width);
            px[1] = static_cast<uint8_t>(128 + 90 * std::sin((x + 2.0 * t) * 0.06) * std::cos(y * 0.05));
            px[2] = static_cast<uint8_t>(30 + 190.0 * y / height);
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius) {
                px[0] = 230;
                px[1] = 200;
                px[2] = 40;
            }
        }
    }
    return p;
}

std::vector<double> Luma(const Picture &p) {
    std::vector<double> y(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = 0.299 * p.rgb[3 * i] + 0.587 * p.rgb[3 * i + 1] + 0.114 * p.rgb[3 * i + 2];
    }
    return y;
}

bool WritePng(const std::string &path, const Picture &p) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = p.width;
    c->height = p.height;
    c->pix_fmt = AV_PIX_FMT_RGB24;
    c->time_base = AVRational{1, 1};
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    bool ok = avcodec_open2(c, codec, nullptr) >= 0;
    f->format = AV_PIX_FMT_RGB24;
    f->width = p.width;
    f->height = p.height;
    f->data[0] = const_cast<uint8_t *>(p.rgb.data());
    f->linesize[0] = 3 * p.width;
    ok = ok && avcodec_send_frame(c, f) >= 0 && avcodec_receive_packet(c, pkt) >= 0;
    if (ok) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(pkt->data), pkt->size);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return ok;
}

struct Decoded {
    std::vector<bool> keys;                 // per AVI chunk
    std::vector<size_t> sizes;              // per AVI chunk
    std::vector<std::vector<uint8_t>> luma;  // per decoded picture, in chunk order
    std::vector<int> pictureChunk;          // the frame (chunk) each picture came from, by its timestamp
    std::string codec;
    uint32_t fourcc = 0;
};

// Decodes every chunk of the AVI's video stream with libavcodec.
Decoded Decode(const std::string &path) {
    Decoded d;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return d;
    }
    avformat_find_stream_info(format, nullptr);
    const AVCodecParameters *par = format->streams[0]->codecpar;
    d.fourcc = par->codec_tag;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    d.codec = codec != nullptr ? codec->name : "";
    AVCodecContext *c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, par);
    avcodec_open2(c, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int chunk = 0;
    auto drain = [&](int from) {
        while (avcodec_receive_frame(c, frame) == 0) {
            std::vector<uint8_t> y(static_cast<size_t>(frame->width) * frame->height);
            for (int r = 0; r < frame->height; ++r) {
                std::copy(frame->data[0] + r * frame->linesize[0], frame->data[0] + r * frame->linesize[0] + frame->width,
                          y.begin() + static_cast<long>(r) * frame->width);
            }
            d.luma.push_back(std::move(y));
            d.pictureChunk.push_back(from);
        }
    };
    while (av_read_frame(format, pkt) >= 0) {
        d.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
        d.sizes.push_back(static_cast<size_t>(pkt->size));
        if (pkt->size > 0) {
            avcodec_send_packet(c, pkt);
            drain(static_cast<int>(pkt->pts));
        }
        ++chunk;
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    drain(chunk - 1);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    return d;
}

// The key flags of the AVI index (idx1), one per chunk of stream 0: what a
// player seeks by.
std::vector<bool> IndexKeyFlags(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<bool> keys;
    const size_t at = bytes.rfind("idx1");
    if (at == std::string::npos || at + 8 > bytes.size()) {
        return keys;
    }
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at + 4, 4);
    for (size_t e = at + 8; e + 16 <= at + 8 + length && e + 16 <= bytes.size(); e += 16) {
        if (bytes.compare(e, 4, "00dc") == 0) {
            uint32_t flags = 0;
            std::memcpy(&flags, bytes.data() + e + 4, 4);
            keys.push_back((flags & 0x10) != 0);
        }
    }
    return keys;
}

double Psnr(const std::vector<uint8_t> &decoded, const std::vector<double> &reference) {
    double sum = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double e = decoded[i] - reference[i];
        sum += e * e;
    }
    const double mse = sum / static_cast<double>(reference.size());
    return 10 * std::log10(255.0 * 255.0 / (mse > 1e-9 ? mse : 1e-9));
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qelenc-host-XXXXXX";
        directory = mkdtemp(pattern);
    }
    void TearDown() override {
        if (std::getenv("QELENC_KEEP_TEST_FILES") == nullptr) {
            std::system(("rm -rf " + Quote(directory)).c_str());
        }
    }

    // PNG frames 000.png .. of the scene; returns the pictures.
    std::vector<Picture> WriteScene(int width, int height, int frames) {
        std::vector<Picture> pictures;
        for (int t = 0; t < frames; ++t) {
            pictures.push_back(Scene(width, height, t));
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.png", t);
            EXPECT_TRUE(WritePng(directory + name, pictures.back()));
        }
        return pictures;
    }
    Result Host(const std::string &arguments) { return RunProgram(QELENC_BIN, arguments, directory); }

    std::string directory;
};

TEST_F(HostTest, DecodesCloseToTheSourceAtQuantiserEight) {
    const struct {
        int width, height;
        const char *source;
    } cases[] = {{176, 144, "yv12"}, {352, 288, "yv12"}, {176, 144, "bgr24"}, {352, 288, "qciy"}, {176, 144, "rgb565"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.source);
        std::vector<Picture> scene = WriteScene(c.width, c.height, 12);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        Result r = Host("-i %03d.png --size " + size + " --source " + c.source + " -q 8 --keyint 5 --quiet -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find("12 frames, 3 key"), std::string::npos) << r.output;
        Decoded d = Decode(directory + "/out.avi");
        EXPECT_EQ(d.fourcc, MKTAG('H', '2', '6', '3'));
        const std::vector<bool> keys = IndexKeyFlags(directory + "/out.avi");
        ASSERT_EQ(keys.size(), 12u);
        ASSERT_EQ(d.luma.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(keys[i], i % 5 == 0) << i;
            const double psnr = Psnr(d.luma[i], Luma(scene[i]));
            EXPECT_GT(psnr, 30.0) << "frame " << i;
        }
    }
}

// The picture header's source format: 010 QCIF, 111 the extended (H.263+)
// type. PTYPE follows the 22-bit start code and the 8-bit temporal reference.
int SourceFormatBits(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("00dc", bytes.find("movi"));
    if (at == std::string::npos) {
        return -1;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data() + at + 8);  // past id and size
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | p[i];
    }
    return static_cast<int>((bits >> (64 - 38)) & 7);
}

TEST_F(HostTest, StandardSizesUseH263AndOthersH263Plus) {
    const struct {
        const char *size;
        int format;
    } cases[] = {{"176x144", 2}, {"352x288", 3}, {"128x96", 1}, {"160x128", 7}, {"320x240", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Result r = Host(std::string("--size ") + c.size + " --frames 3 --quiet -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(SourceFormatBits(directory + "/out.avi"), c.format);
        EXPECT_EQ(Decode(directory + "/out.avi").luma.size(), 3u);
    }
}

TEST_F(HostTest, RateRunReportsTheAchievedRate) {
    Result r = Host("--rate 64 --fps 15 --frames 45 --stats --quiet -o out.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("kbit/s (target 64)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Bitrate Statistics:\nh263\nconst bitrate\n\tFrames: 45\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Total Size="), std::string::npos);
    EXPECT_EQ(Decode(directory + "/out.avi").luma.size(), 45u);
}

// Under frame pairing every other frame is coded with the next one; the host
// puts its picture back into its own slot.
TEST_F(HostTest, FramePairingRunDecodesEveryFrameInItsPlace) {
    std::vector<Picture> scene = WriteScene(176, 144, 11);
    Result r = Host("-i %03d.png --pairs -q 8 --quiet -o out.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    Decoded d = Decode(directory + "/out.avi");
    ASSERT_EQ(d.sizes.size(), 11u);
    ASSERT_EQ(d.luma.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_GT(d.sizes[i], 0u) << i;
        EXPECT_EQ(d.pictureChunk[i], i);
        EXPECT_GT(Psnr(d.luma[i], Luma(scene[i])), 30.0) << "frame " << i;
    }
}

TEST_F(HostTest, PreviewAndLog) {
    Result r = Host("--frames 5 --preview preview.png --log frames.csv --quiet -o out.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_TRUE(Exists(directory + "/preview.png"));
    std::ifstream log(directory + "/frames.csv");
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
        ++lines;
    }
    EXPECT_EQ(lines, 6);
}

TEST_F(HostTest, BadInputsEndWithAMessageAndNoFile) {
    const struct {
        const char *arguments;
        int exit;
        const char *message;
    } cases[] = {
        {"--size 170x144", 2, "multiple of 16"},
        {"--size 368x288", 2, "at most 352x288"},
        {"--source rgb32", 2, "unknown source format 'rgb32'"},
        {"--codec mpeg4", 2, "unknown codec 'mpeg4'"},
        {"-q 3", 2, "quantiser from 4 to 29"},
        {"--bogus", 2, "unknown option --bogus"},
        {"-i missing.y4m", 1, "cannot open input 'missing.y4m'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Host(std::string(c.arguments) + " --frames 3 -o out.avi");
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(directory + "/out.avi"));
        EXPECT_FALSE(Exists(directory + "/out.avi.partial"));
    }
}

// The host and library copied where no codec module lies beside them.
TEST_F(HostTest, MissingModuleIsNamed) {
    ASSERT_EQ(std::system(("mkdir -p " + Quote(directory + "/bin") + " " + Quote(directory + "/lib") + " && cp " +
                           Quote(QELENC_BIN) + " " + Quote(directory + "/bin/") + " && cp " + Quote(QELENC_LIBRARY) +
                           " " + Quote(directory + "/lib/"))
                              .c_str()),
              0);
    Result r = RunProgram(directory + "/bin/qelenc", "--frames 3 -o out.avi", directory);
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("the codec module EN263_32.DLL could not be loaded"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(directory + "/out.avi"));
}

// A TMSL file's chunks: each level's data length per frame, parsed here from
// the level-size tables.
std::vector<std::vector<size_t>> LevelLengths(const std::string &path) {
    std::vector<std::vector<size_t>> perFrame;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return perFrame;
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(format, pkt) >= 0) {
        std::vector<size_t> lengths;
        if (pkt->size > 0 && pkt->data[0] >= 3 && pkt->data[0] <= 14) {
            size_t at = 1;
            for (int i = 0; i < pkt->data[0] - 2 && at + 2 <= static_cast<size_t>(pkt->size); ++i) {
                const size_t length = pkt->data[at] | (pkt->data[at + 1] << 8);
                lengths.push_back(length);
                at += 2 + length;
            }
        }
        perFrame.push_back(lengths);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&format);
    return perFrame;
}

// Three levels on the pattern at 15 frames per second, both layouts: every
// level splits out into an H.263 AVI that decodes, holding a picture exactly
// where rate control coded the level. Each level's rate over the run lies
// within 10 % of its target: the rates sit where the pattern can fill them
// (at 176 x 144 the finest quantiser, 4, caps a level near 94 kbit/s).
TEST_F(HostTest, ThreeLevelRunsSplitIntoLevelsThatDecode) {
    const struct {
        const char *layout;
        double targets[3];
        double below[3];
    } cases[] = {{"base", {32, 64, 80}, {0.10, 0.10, 0.10}}, {"ordinary", {64, 64, 80}, {0.10, 0.10, 0.10}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        Result r = Host(std::string("--codec tmsl --rate 32,64,80 --layout ") + c.layout +
                        " --fps 15 --frames 150 --quiet -o run.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        const std::vector<std::vector<size_t>> lengths = LevelLengths(directory + "/run.avi");
        ASSERT_EQ(lengths.size(), 150u);
        Result split = Host("split run.avi");
        ASSERT_EQ(split.exit, 0) << split.output;
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(level);
            const std::string name = directory + "/run.L" + std::to_string(level) + ".avi";
            Decoded d = Decode(name);
            std::vector<int> coded;
            double bytes = 0;
            for (int f = 0; f < 150; ++f) {
                ASSERT_EQ(lengths[f].size(), 3u) << f;
                if (lengths[f][level] > 0) {
                    coded.push_back(f);
                    bytes += static_cast<double>(lengths[f][level]);
                }
            }
            EXPECT_EQ(IndexKeyFlags(name).size(), 150u);  // a chunk per frame, empty ones too
            EXPECT_EQ(d.pictureChunk, coded);
            const double kbps = bytes * 8 * 15 / 150 / 1000;
            EXPECT_GE(kbps, c.targets[level] * (1 - c.below[level])) << kbps;
            EXPECT_LE(kbps, c.targets[level] * 1.10) << kbps;
            std::printf("%s level %d: %.1f kbit/s against %.0f, %zu of 150 frames coded\n", c.layout, level, kbps,
                        c.targets[level], coded.size());
            const std::string summary = "level " + std::to_string(level) + ": ";
            EXPECT_NE(r.output.find(summary), std::string::npos) << r.output;
        }
    }
}

// Twelve levels at 2000 kbit/s each on a picture of moving noise: frame
// after frame overflows 65534 bytes at the quantiser rate control chose,
// the retries code it again coarser, as a key frame, and the run goes on.
// The noise strength sits inside the range where that holds (measured: from
// 14 to 28 the run behaves the same; at 10 nothing overflows).
TEST_F(HostTest, TwelveLevelsOverflowAndRetryCoarser) {
    ASSERT_EQ(std::system(("cd " + Quote(directory) +
                           " && ffmpeg -v error -f lavfi -i 'testsrc2=s=352x288:r=15,gblur=sigma=3,noise=alls=16:allf=t' -frames:v 30"
                           " -c:v ffv1 detail.avi")
                              .c_str()),
              0);
    std::string rates = "2000";
    for (int i = 1; i < 12; ++i) {
        rates += ",2000";
    }
    Result r = Host("-i detail.avi --codec tmsl --size 352x288 --rate " + rates +
                    " --fps 15 --stats --quiet -o run.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    // Retried frames are key frames the host did not ask for.
    const size_t frames = r.output.find("30 frames, ");
    ASSERT_NE(frames, std::string::npos) << r.output;
    EXPECT_GE(std::atoi(r.output.c_str() + frames + std::strlen("30 frames, ")), 10) << r.output;
    const size_t top = r.output.find("\tlevel=11\n\tAverage Q=");
    ASSERT_NE(top, std::string::npos) << r.output;
    const double meanQ = std::atof(r.output.c_str() + top + std::strlen("\tlevel=11\n\tAverage Q="));
    EXPECT_GT(meanQ, 6.5) << r.output;
    for (const std::vector<size_t> &frame : LevelLengths(directory + "/run.avi")) {
        size_t total = 1;
        for (size_t length : frame) {
            total += 2 + length;
        }
        EXPECT_LE(total, 65534u);
    }
}

} // namespace
