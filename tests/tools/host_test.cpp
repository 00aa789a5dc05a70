// The command-line host and the reference H.263 module, end to end, checked
// by libavcodec's decoder against a float BT.601 model of the source.
#include "tool_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tool_support::Quote;
using tool_support::Result;
using tool_support::RgbPicture;
using tool_support::RunProgram;
using tool_support::WritePng;

bool Exists(const std::string &path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// A smooth moving scene: gradients, a drifting sine pattern and a disc.
RgbPicture Scene(int width, int height, int t) {
    RgbPicture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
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

std::vector<double> Luma(const RgbPicture &p) {
    std::vector<double> y(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = 0.299 * p.rgb[3 * i] + 0.587 * p.rgb[3 * i + 1] + 0.114 * p.rgb[3 * i + 2];
    }
    return y;
}

// The key flags of the AVI index (idx1), one per chunk of stream 0: what a
// player seeks by.
std::vector<bool> IndexKeyFlags(const std::string &path) {
    const std::string bytes = tool_support::FileBytes(path);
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

struct Decoded {
    std::vector<bool> keys;                 // per AVI chunk
    std::vector<size_t> sizes;              // per AVI chunk
    std::vector<std::vector<uint8_t>> luma;  // per decoded picture, in chunk order
    std::vector<int> pictureChunk;          // the frame (chunk) each picture came from, by its timestamp
    std::vector<bool> intra;                // per decoded picture: an intra picture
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
    auto drain = [&](int from) {
        while (avcodec_receive_frame(c, frame) == 0) {
            std::vector<uint8_t> y(static_cast<size_t>(frame->width) * frame->height);
            for (int r = 0; r < frame->height; ++r) {
                std::copy(frame->data[0] + r * frame->linesize[0], frame->data[0] + r * frame->linesize[0] + frame->width,
                          y.begin() + static_cast<long>(r) * frame->width);
            }
            d.luma.push_back(std::move(y));
            d.pictureChunk.push_back(from);
            d.intra.push_back(frame->pict_type == AV_PICTURE_TYPE_I);
        }
    };
    // The demuxer passes over empty chunks; each packet's time is its
    // chunk's place in the stream.
    while (av_read_frame(format, pkt) >= 0) {
        const size_t at = pkt->pts >= 0 ? static_cast<size_t>(pkt->pts) : d.sizes.size();
        if (at >= d.sizes.size()) {
            d.keys.resize(at + 1, false);
            d.sizes.resize(at + 1, 0);
        }
        d.keys[at] = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        d.sizes[at] = static_cast<size_t>(pkt->size);
        if (pkt->size > 0) {
            avcodec_send_packet(c, pkt);
            drain(static_cast<int>(at));
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    drain(static_cast<int>(d.sizes.size()) - 1);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    // Empty chunks at the end, from the index.
    const size_t chunks = IndexKeyFlags(path).size();
    if (chunks > d.sizes.size()) {
        d.keys.resize(chunks, false);
        d.sizes.resize(chunks, 0);
    }
    return d;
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

// Output of a shell command, stdout and stderr together, and its exit code.
Result Shell(const std::string &command, const std::string &directory) {
    return RunProgram("sh", "-c " + Quote(command), directory);
}

// ffmpeg decodes the whole file and says nothing at its error level.
void ExpectFfmpegDecodesCleanly(const std::string &path) {
    Result r = Shell("ffmpeg -nostdin -v error -i " + Quote(path) + " -f null -", ".");
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output, "") << path;
}

// ffprobe's word on the video stream: the frame count of the header
// (nb_frames), the frames it reads (nb_read_frames) and the duration.
std::map<std::string, std::string> Probe(const std::string &path) {
    Result r = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                     "stream=nb_frames,nb_read_frames,duration -of default=noprint_wrappers=1 " +
                         Quote(path),
                     ".");
    std::map<std::string, std::string> fields;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

// The rows of a CSV file by column name.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string &path) {
    std::vector<std::map<std::string, std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> names;
    auto split = [](const std::string &text) {
        std::vector<std::string> fields;
        std::istringstream items(text);
        std::string item;
        while (std::getline(items, item, ',')) {
            fields.push_back(item);
        }
        return fields;
    };
    if (std::getline(in, line)) {
        names = split(line);
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            row[names[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

int Int(const std::map<std::string, std::string> &row, const std::string &name) {
    auto at = row.find(name);
    return at == row.end() ? -1000 : std::atoi(at->second.c_str());
}

// Every chunk with a picture is flagged key in the index exactly when its
// picture decodes as an intra picture.
void ExpectKeyFlagsOnIntraPictures(const std::string &path) {
    const Decoded d = Decode(path);
    const std::vector<bool> keys = IndexKeyFlags(path);
    ASSERT_EQ(d.intra.size(), d.pictureChunk.size());
    for (size_t i = 0; i < d.intra.size(); ++i) {
        const int chunk = d.pictureChunk[i];
        ASSERT_LT(static_cast<size_t>(chunk), keys.size());
        EXPECT_EQ(keys[chunk], d.intra[i]) << path << " chunk " << chunk;
    }
    for (size_t chunk = 0; chunk < d.sizes.size(); ++chunk) {
        if (d.sizes[chunk] == 0) {
            EXPECT_FALSE(keys[chunk]) << path << " empty chunk " << chunk;
        }
    }
}

class HostTest : public tool_support::ScratchTest {
protected:
    // PNG frames 000.png .. of the scene; returns the pictures.
    std::vector<RgbPicture> WriteScene(int width, int height, int frames) {
        std::vector<RgbPicture> pictures;
        for (int t = 0; t < frames; ++t) {
            pictures.push_back(Scene(width, height, t));
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.png", t);
            EXPECT_TRUE(WritePng(directory + name, pictures.back()));
        }
        return pictures;
    }
};

TEST_F(HostTest, DecodesCloseToTheSourceAtQuantiserEight) {
    const struct {
        int width, height;
        const char *source;
    } cases[] = {{176, 144, "yv12"}, {352, 288, "yv12"}, {176, 144, "bgr24"}, {352, 288, "qciy"}, {176, 144, "rgb565"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.source);
        std::vector<RgbPicture> scene = WriteScene(c.width, c.height, 12);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        Result r = Host("-i %03d.png --size " + size + " --source " + c.source + " -q 8 --keyint 5 --quiet -y -o out.avi");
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
    const std::string bytes = tool_support::FileBytes(path);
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
        Result r = Host(std::string("--size ") + c.size + " --frames 3 --quiet -y -o out.avi");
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
    std::vector<RgbPicture> scene = WriteScene(176, 144, 11);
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

// The preview of the last frame, also from an input read to its end (no
// --frames), and the per-frame log: a row per frame whose bytes, key flag
// and quantiser are the file's and the run's.
TEST_F(HostTest, PreviewAndLog) {
    WriteScene(176, 144, 7);
    const char *inputs[] = {"--frames 5", "-i %03d.png"};
    const size_t frames[] = {5, 7};
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(inputs[c]);
        Result r = Host(std::string(inputs[c]) + " -q 8 --keyint 3 --preview preview.png --log frames.csv --quiet -y "
                                                 "-o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_TRUE(Exists(directory + "/preview.png"));
        std::remove((directory + "/preview.png").c_str());
        const auto rows = ReadCsv(directory + "/frames.csv");
        const Decoded d = Decode(directory + "/out.avi");
        const std::vector<bool> keys = IndexKeyFlags(directory + "/out.avi");
        ASSERT_EQ(rows.size(), frames[c]);
        ASSERT_EQ(d.sizes.size(), frames[c]);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(Int(rows[i], "frame"), static_cast<int>(i));
            EXPECT_EQ(Int(rows[i], "bytes"), static_cast<int>(d.sizes[i])) << i;
            EXPECT_EQ(Int(rows[i], "bytes_L0"), static_cast<int>(d.sizes[i])) << i;
            EXPECT_EQ(Int(rows[i], "key"), keys[i] ? 1 : 0) << i;
            EXPECT_EQ(keys[i], i % 3 == 0) << i;
            EXPECT_EQ(Int(rows[i], "q_L0"), 8) << i;
            EXPECT_EQ(Int(rows[i], "dropped"), 0) << i;
        }
    }
}

TEST_F(HostTest, BadInputsEndWithAMessageAndNoFile) {
    const struct {
        const char *arguments;
        int exit;
        const char *message;
    } cases[] = {
        {"--size 170x144", 2, "multiple of 16"},
        {"--size 368x288", 2, "at most 352x288"},
        {"--size 0x0", 2, "multiple of 16"},
        {"--source rgb32", 2, "unknown source format 'rgb32'"},
        {"--codec mpeg4", 2, "unknown codec 'mpeg4'"},
        {"-q 3", 2, "quantiser from 4 to 29"},
        {"-q 30", 2, "quantiser from 4 to 29"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--rate 0 --fps 15", 2, "--rate takes"},
        {"--rate 2148 --fps 15", 2, "--rate takes"},
        {"--codec tmsl --rate 64, --fps 15", 2, "--rate takes"},
        {"--codec tmsl --rate ,64 --fps 15", 2, "--rate takes"},
        {"--codec tmsl --rate 32,,64 --fps 15", 2, "--rate takes"},
        {"--codec tmsl --rate 1,2,3,4,5,6,7,8,9,10,11,12,13 --fps 15", 2, "--rate takes"},
        {"--rate 64x --fps 15", 2, "--rate takes"},
        {"--rate 32,64 --fps 15", 2, "several rates need --codec tmsl"},
        {"--codec tmsl --rate 64 --layout base --fps 15", 2, "--layout takes several rates"},
        {"--codec tmsl --layout ordinary -q 8", 2, "--layout takes several rates"},
        {"--rate 64 --bits 3000 --fps 15", 2, "choose one of -q, --bits and --rate"},
        {"--intra-only -q 8", 2, "take one --rate"},
        {"--fps 0", 2, "--fps takes"},
        {"--fps 15x", 2, "--fps takes"},
        {"--bits 0", 2, "--bits takes"},
        {"--keyint 0", 2, "--keyint takes"},
        {"--frames 0", 2, "--frames takes"},
        {"-y -n", 2, "choose -y or -n"},
        {"-i missing.y4m", 1, "cannot open input 'missing.y4m': No such file or directory"},
        {"--preview nowhere/p.png", 1, "cannot write 'nowhere/p.png': there is no folder 'nowhere'"},
        {"--log nowhere/f.csv", 1, "there is no folder 'nowhere'"},
        {"--plot nowhere/f.png", 1, "there is no folder 'nowhere'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Host(std::string(c.arguments) + " --frames 3 -o out.avi");
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A refused command line shows how the command is used; a failure of
        // the run does not.
        EXPECT_EQ(r.output.find("usage: qelenc [options]") != std::string::npos, c.exit == 2) << r.output;
        EXPECT_FALSE(Exists(directory + "/out.avi"));
        EXPECT_FALSE(Exists(directory + "/out.avi.partial"));
    }
}

// The host and library copied where no codec module lies beside them (and
// none on LD_LIBRARY_PATH, which the sanitizer builds set).
TEST_F(HostTest, MissingModuleIsNamed) {
    ASSERT_EQ(std::system(("mkdir -p " + Quote(directory + "/bin") + " " + Quote(directory + "/lib") + " && cp " +
                           Quote(QELENC_BIN) + " " + Quote(directory + "/bin/") + " && cp " + Quote(QELENC_LIBRARY) +
                           " " + Quote(directory + "/lib/"))
                              .c_str()),
              0);
    Result r = RunProgram("env", "-u LD_LIBRARY_PATH " + Quote(directory + "/bin/qelenc") + " --frames 3 -o out.avi",
                          directory);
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
                        " --fps 15 --frames 150 --quiet -y -o run.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        const std::vector<std::vector<size_t>> lengths = LevelLengths(directory + "/run.avi");
        ASSERT_EQ(lengths.size(), 150u);
        Result split = Host("split -y run.avi");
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
            // The summary names a level that missed its target by more than
            // 15 %, and only such a level.
            const size_t line = r.output.find("level " + std::to_string(level) + ": ");
            ASSERT_NE(line, std::string::npos) << r.output;
            const std::string text = r.output.substr(line, r.output.find('\n', line) - line);
            const bool missed = std::fabs(kbps - c.targets[level]) > 0.15 * c.targets[level];
            EXPECT_EQ(text.find("missed its target") != std::string::npos, missed) << text << " at " << kbps;
        }
    }
}

// A level the pattern cannot fill (the finest quantiser caps it near 94
// kbit/s at 176 x 144) is named in the summary with its miss; the levels that
// hold their targets are not.
TEST_F(HostTest, SummaryNamesALevelThatMissesItsTarget) {
    Result r = Host("--codec tmsl --rate 32,64,128 --fps 15 --frames 150 --quiet -y -o run.avi");
    ASSERT_EQ(r.exit, 0) << r.output;
    for (int level = 0; level < 3; ++level) {
        const size_t line = r.output.find("level " + std::to_string(level) + ": ");
        ASSERT_NE(line, std::string::npos) << r.output;
        const std::string text = r.output.substr(line, r.output.find('\n', line) - line);
        EXPECT_EQ(text.find("missed its target") != std::string::npos, level == 2) << text;
    }
    EXPECT_NE(r.output.find("missed its target 128 by -"), std::string::npos) << r.output;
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

// Noise at 352x288 whose key frame needs more than the 65534 bytes a module
// may write at quantiser 4: the host codes the frame again coarser, in a new
// run, and every frame stays. With still noise only the key frame overflows
// and the frames after it are delta frames at quantiser 4 again; with moving
// noise every frame overflows and each is coded again as a key frame.
TEST_F(HostTest, OversizedFramesAreCodedAgainCoarserAndNoneIsLost) {
    const struct {
        const char *noise;
        bool everyFrame;
    } cases[] = {{"allf=u", false}, {"allf=t+u", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.noise);
        ASSERT_EQ(Shell(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                                    "'color=gray:s=352x288:r=15,noise=alls=100:") +
                            c.noise + "' -frames:v 12 -c:v ffv1 noise.avi",
                        directory)
                      .exit,
                  0);
        Result r = Host("-i noise.avi --size 352x288 -q 4 --log frames.csv --quiet -y -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find("warning: frame 0: the codec module could not fit it at quantiser 4; coded at "),
                  std::string::npos)
            << r.output;
        const Decoded d = Decode(directory + "/out.avi");
        ASSERT_EQ(d.sizes.size(), 12u);
        ASSERT_EQ(d.luma.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_GT(d.sizes[i], 0u) << i;
            EXPECT_LE(d.sizes[i], 65534u) << i;
            EXPECT_EQ(d.pictureChunk[i], i);
            EXPECT_EQ(d.intra[i], i == 0 || c.everyFrame) << i;
        }
        ExpectKeyFlagsOnIntraPictures(directory + "/out.avi");
        ExpectFfmpegDecodesCleanly(directory + "/out.avi");
        const auto rows = ReadCsv(directory + "/frames.csv");
        ASSERT_EQ(rows.size(), 12u);
        EXPECT_GT(Int(rows[0], "q_L0"), 4);
        EXPECT_GT(Int(rows[0], "retries"), 0);
        for (int i = 1; i < 12; ++i) {
            EXPECT_EQ(Int(rows[i], "q_L0") > 4, c.everyFrame) << i;
        }
    }
}

// Through a module that fails every bright picture at every quantiser: the
// white frame 5 is dropped with a warning, as an empty chunk that keeps the
// timeline; the next frame starts a new run with a key frame, so the file
// decodes whole. Under a fixed quantiser and under rate control.
TEST_F(HostTest, AFrameThatNeverFitsIsDroppedAndTheRunGoesOn) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=s=176x144:r=15,"
                    "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n\\,5)'\" -frames:v 12 -c:v ffv1 "
                    "white.avi",
                    directory)
                  .exit,
              0);
    const char *settings[] = {"-q 8", "--rate 64"};
    for (const char *setting : settings) {
        SCOPED_TRACE(setting);
        Result r = RunProgram("env", std::string("LD_LIBRARY_PATH=") + QELENC_REFUSING_DIR + " " +
                                         Quote(QELENC_BIN) + " -i white.avi " + setting +
                                         " --log frames.csv --quiet -y -o out.avi",
                              directory);
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find("warning: frame 5: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("dropped"), std::string::npos) << r.output;
        const Decoded d = Decode(directory + "/out.avi");
        ASSERT_EQ(d.sizes.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(d.sizes[i] == 0, i == 5) << i;
        }
        const std::vector<int> expected = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11};
        EXPECT_EQ(d.pictureChunk, expected);
        ASSERT_EQ(d.intra.size(), 11u);
        EXPECT_TRUE(d.intra[5]);  // frame 6
        ExpectKeyFlagsOnIntraPictures(directory + "/out.avi");
        ExpectFfmpegDecodesCleanly(directory + "/out.avi");
        const auto rows = ReadCsv(directory + "/frames.csv");
        ASSERT_EQ(rows.size(), 12u);
        EXPECT_EQ(Int(rows[5], "dropped"), 1);
        EXPECT_EQ(Int(rows[5], "bytes"), 0);
        for (int i = 0; i < 12; ++i) {
            if (i != 5) {
                EXPECT_EQ(Int(rows[i], "dropped"), 0) << i;
            }
        }
    }
    // At -q 8 the white frame was tried at 9 and then at 29, the coarsest,
    // where no frame is too large: refused there, it is not refused for its
    // size, and no quantiser between is tried.
    Result r = RunProgram("env", std::string("LD_LIBRARY_PATH=") + QELENC_REFUSING_DIR + " " + Quote(QELENC_BIN) +
                                     " -i white.avi -q 8 --log frames.csv --quiet -y -o out.avi",
                          directory);
    EXPECT_EQ(Int(ReadCsv(directory + "/frames.csv")[5], "retries"), 2) << r.output;
    EXPECT_NE(r.output.find("frame 5: the codec module refused it even at quantiser 29, so not for its size"),
              std::string::npos)
        << r.output;
}

// A module that refuses every frame: the run stops at the first, after one
// try at the next quantiser and one at the coarsest, and fails with the
// module's reason; no output file is left. The same for the real module
// given options its encoder cannot code with.
TEST_F(HostTest, AModuleThatRefusesEveryFrameFailsTheRunWithItsReason) {
    const struct {
        const char *name;
        std::string environment, arguments, reason;
        std::vector<int> quantisers;  // of the module's calls, when it notes them
    } cases[] = {
        {"q8", std::string("LD_LIBRARY_PATH=") + QELENC_FAILING_DIR, "-q 8",
         "EN263_32: the motion search cannot start", {8, 9, 29}},
        {"q28", std::string("LD_LIBRARY_PATH=") + QELENC_FAILING_DIR, "-q 28",
         "EN263_32: the motion search cannot start", {28, 29}},
        {"q29", std::string("LD_LIBRARY_PATH=") + QELENC_FAILING_DIR, "-q 29",
         "EN263_32: the motion search cannot start", {29}},
        {"rate", std::string("LD_LIBRARY_PATH=") + QELENC_FAILING_DIR, "--rate 64",
         "EN263_32: the motion search cannot start", {}},
        {"options", "", "-q 8 --codec-opts dia_size=-1000", "ME_MAP size is too small", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string calls = directory + "/calls-" + c.name;
        Result r = RunProgram("env", c.environment + " QELENC_TEST_CALLS=" + Quote(calls) + " " + Quote(QELENC_BIN) +
                                         " --frames 10 " + c.arguments + " --quiet -y -o out.avi",
                              directory);
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("refused frame 0"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("it codes no frame"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("could not fit"), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(directory + "/out.avi"));
        if (!c.quantisers.empty()) {
            std::ifstream in(calls);
            std::vector<int> seen;
            for (int q = 0; in >> q;) {
                seen.push_back(q);
            }
            EXPECT_EQ(seen, c.quantisers);
        }
    }
}

// Under frame pairing a held frame's picture comes back in front of the next
// frame's, and the host takes it out where the library says it ends. A
// module whose paired frames come back without a table: in a run of one
// level that is a frame of one level, whose held picture ends where the
// next picture starts, so every frame keeps its picture; in a run of two
// levels the levels cannot be told apart, and each held frame is told and
// counted as dropped, its slot kept empty, the frames coded at once written
// whole.
TEST_F(HostTest, HeldFrameWithoutALevelTable) {
    const struct {
        const char *settings;
        int dropped;
    } cases[] = {
        {"-q 8", 0},
        {"--rate 32,64 --fps 15", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        Result r = RunProgram("env", std::string("LD_LIBRARY_PATH=") + QELENC_TABLELESS_DIR + " " + Quote(QELENC_BIN) +
                                         " --codec tmsl --pairs " + c.settings + " --frames 7 --quiet -y -o out.avi",
                              directory);
        ASSERT_EQ(r.exit, 0) << r.output;
        for (int held : {1, 3, 5}) {
            EXPECT_EQ(r.output.find("warning: frame " + std::to_string(held) +
                                    ": the codec module's frame has no level table") != std::string::npos,
                      c.dropped > 0)
                << r.output;
        }
        EXPECT_EQ(r.output.find(", " + std::to_string(c.dropped) + " dropped") != std::string::npos, c.dropped > 0)
            << r.output;
        const Decoded d = Decode(directory + "/out.avi");
        ASSERT_EQ(d.sizes.size(), 7u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(d.sizes[i] == 0, c.dropped > 0 && i % 2 == 1) << i;
        }
    }
}

// A multi-level module may leave the level-size table out: a run of one
// level through one that writes none is all level 0's, in the summary and
// the log, frame for frame.
TEST_F(HostTest, AModuleWithoutLevelTablesCodesLevelZero) {
    Result r = RunProgram("env", std::string("QELENC_TEST_NO_TABLE=1 LD_LIBRARY_PATH=") + QELENC_TABLELESS_DIR + " " +
                                     Quote(QELENC_BIN) +
                                     " --codec tmsl --rate 64 --fps 15 --frames 10 --log frames.csv -y -o out.avi",
                          directory);
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("level 0: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(", 10 coded"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("-100 %"), std::string::npos) << r.output;
    const auto rows = ReadCsv(directory + "/frames.csv");
    ASSERT_EQ(rows.size(), 10u);
    for (const auto &row : rows) {
        EXPECT_GT(Int(row, "bytes"), 0);
        EXPECT_EQ(Int(row, "bytes_L0"), Int(row, "bytes"));
        // No table: the chunk is the module's pictures alone.
    }
    const std::vector<size_t> sizes = tool_support::PacketSizes(directory + "/out.avi");
    ASSERT_EQ(sizes.size(), 10u);
    EXPECT_EQ(static_cast<long>(sizes[3]), Int(rows[3], "bytes"));
}

// A long run stopped by a signal halfway: the host finishes the file under
// the name it was given, with its index and every frame so far, and ends
// with ffmpeg's status for a signal.
TEST_F(HostTest, ASignalFinishesTheFileWithItsIndex) {
    const int signals[] = {SIGINT, SIGTERM};
    for (int signal : signals) {
        SCOPED_TRACE(signal);
        const std::string avi = directory + "/out.avi", log = directory + "/run.log";
        std::remove(avi.c_str());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            if (chdir(directory.c_str()) != 0) {
                _exit(99);
            }
            // Chunked runs write nothing until their first chunk is whole,
            // which under a sanitizer's slowdown takes longer than the wait
            // below: there the run codes in order on one thread.
#if defined(QELENC_TEST_SANITIZED)
            execl(QELENC_BIN, QELENC_BIN, "--size", "352x288", "--frames", "10000000", "--threads", "1", "--quiet", "-o",
                  "out.avi", static_cast<char *>(nullptr));
#else
            execl(QELENC_BIN, QELENC_BIN, "--size", "352x288", "--frames", "10000000", "--quiet", "-o", "out.avi",
                  static_cast<char *>(nullptr));
#endif
            _exit(98);
        }
        // Wait until the file holds some hundreds of kilobytes of frames.
        struct stat st {};
        for (int i = 0; i < 600 && !(stat(avi.c_str(), &st) == 0 && st.st_size > 300000); ++i) {
            usleep(50000);
        }
        if (st.st_size <= 300000) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            FAIL() << "the run did not get going";
        }
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
        const std::string output = tool_support::FileBytes(log);
        EXPECT_NE(output.find("received signal " + std::to_string(signal) + ": finishing 'out.avi'"),
                  std::string::npos)
            << output;
        EXPECT_FALSE(Exists(avi + ".partial"));
        const std::vector<bool> keys = IndexKeyFlags(avi);
        ASSERT_GT(keys.size(), 10u) << "no index";
        const auto probe = Probe(avi);
        EXPECT_EQ(probe.at("nb_frames"), std::to_string(keys.size()));
        EXPECT_EQ(probe.at("nb_read_frames"), std::to_string(keys.size()));
        EXPECT_EQ(Decode(avi).luma.size(), keys.size());
        ExpectFfmpegDecodesCleanly(avi);
        EXPECT_NE(output.find("qelenc: out.avi: " + std::to_string(keys.size()) + " frames"), std::string::npos)
            << output;
    }
}

// Frame pairing under both modules, with an odd and an even count of frames
// (the even one ends on a held frame, which the host flushes): every frame
// has its own picture in its own slot, in the AVI and in every level file.
TEST_F(HostTest, FramePairingCodesEveryFrameUnderBothModules) {
    std::vector<RgbPicture> scene = WriteScene(176, 144, 12);
    const struct {
        const char *codec;
        int frames;
    } cases[] = {{"h263", 11}, {"h263", 12}, {"tmsl", 11}, {"tmsl", 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.frames);
        Result r = Host(std::string("-i %03d.png --pairs -q 8 --codec ") + c.codec + " --frames " +
                        std::to_string(c.frames) + " --quiet -y -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        std::string file = directory + "/out.avi";
        if (std::string(c.codec) == "tmsl") {
            Result split = Host("split -y out.avi");
            ASSERT_EQ(split.exit, 0) << split.output;
            file = directory + "/out.L0.avi";
        }
        const Decoded d = Decode(file);
        ASSERT_EQ(d.sizes.size(), static_cast<size_t>(c.frames));
        ASSERT_EQ(d.luma.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(d.pictureChunk[i], i);
            EXPECT_GT(Psnr(d.luma[i], Luma(scene[i])), 30.0) << "frame " << i;
        }
        ExpectKeyFlagsOnIntraPictures(file);
        ExpectFfmpegDecodesCleanly(file);
    }
}

// Three levels under rate control with frame pairing: each level file has a
// chunk for every frame and plays for the run's length (ffprobe), its
// pictures in the slots of their frames, key flags on its intra pictures.
TEST_F(HostTest, SplitLevelFilesHaveEveryFrameAndTheRunsDuration) {
    for (const char *pairs : {"", "--pairs "}) {
        SCOPED_TRACE(pairs);
        Result r = Host(std::string("--codec tmsl --rate 32,64,128 --fps 15 --frames 60 ") + pairs +
                        "--log frames.csv --quiet -y -o run.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        Result split = Host("split -y run.avi");
        ASSERT_EQ(split.exit, 0) << split.output;
        const auto rows = ReadCsv(directory + "/frames.csv");
        ASSERT_EQ(rows.size(), 60u);
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(level);
            const std::string name = directory + "/run.L" + std::to_string(level) + ".avi";
            const auto probe = Probe(name);
            EXPECT_EQ(probe.at("nb_frames"), "60");
            EXPECT_NEAR(std::atof(probe.at("duration").c_str()), 4.0, 1e-6);
            const Decoded d = Decode(name);
            ASSERT_EQ(d.sizes.size(), 60u);
            std::vector<int> withPicture;
            for (int f = 0; f < 60; ++f) {
                if (d.sizes[f] > 0) {
                    withPicture.push_back(f);
                }
                // The log's per-level sizes are the level file's chunks.
                EXPECT_EQ(Int(rows[f], "bytes_L" + std::to_string(level)), static_cast<int>(d.sizes[f])) << f;
            }
            EXPECT_EQ(d.pictureChunk, withPicture);
            ExpectKeyFlagsOnIntraPictures(name);
            ExpectFfmpegDecodesCleanly(name);
        }
    }
}

// A 30 fps clip of flat grey frames, each a level of its own, encoded at
// 15 fps: half the frames, the even ones (output frame n at n / 15 s shows
// input frame 2n); at 45 fps, 1.5 times the frames with those ffmpeg's fps
// filter repeats. Which input frame a decoded picture shows is found by its
// mean luma against an encode of every input frame.
TEST_F(HostTest, FpsConvertsTheRateByTimestamps) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"color=black:s=176x144:r=30,format=gray,"
                    "geq=lum='20+7*N'\" -frames:v 30 -pix_fmt gray -c:v ffv1 ramp.avi",
                    directory)
                  .exit,
              0);
    auto means = [](const Decoded &d) {
        std::vector<double> m;
        for (const std::vector<uint8_t> &y : d.luma) {
            double sum = 0;
            for (uint8_t v : y) {
                sum += v;
            }
            m.push_back(sum / y.size());
        }
        return m;
    };
    Result all = Host("-i ramp.avi -q 4 --quiet -y -o all.avi");
    ASSERT_EQ(all.exit, 0) << all.output;
    const std::vector<double> reference = means(Decode(directory + "/all.avi"));
    ASSERT_EQ(reference.size(), 30u);

    // ffmpeg's own choice of input frames at 20 fps, from the grey levels.
    Result chosen = Shell("ffmpeg -nostdin -v error -i ramp.avi -vf fps=20 -f rawvideo -pix_fmt gray - | "
                          "od -An -tu1 -w25344 -v | awk '{print $1}'",
                          directory);
    std::vector<int> at20;
    std::istringstream levels(chosen.output);
    int level = 0;
    while (levels >> level) {
        at20.push_back((level - 20) / 7);
    }
    std::vector<int> at15;
    for (int n = 0; n < 15; ++n) {
        at15.push_back(2 * n);
    }
    const struct {
        const char *fps;
        std::vector<int> frames;
        double duration;
    } cases[] = {{"15", at15, 1.0}, {"20", at20, 1.0}};
    ASSERT_EQ(at20.size(), 20u) << chosen.output;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fps);
        Result r = Host(std::string("-i ramp.avi -q 4 --fps ") + c.fps + " --quiet -y -o out.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        const auto probe = Probe(directory + "/out.avi");
        EXPECT_EQ(probe.at("nb_frames"), std::to_string(c.frames.size()));
        EXPECT_NEAR(std::atof(probe.at("duration").c_str()), c.duration, 1e-6);
        const std::vector<double> shown = means(Decode(directory + "/out.avi"));
        ASSERT_EQ(shown.size(), c.frames.size());
        for (size_t n = 0; n < shown.size(); ++n) {
            size_t nearest = 0;
            for (size_t i = 1; i < reference.size(); ++i) {
                if (std::fabs(reference[i] - shown[n]) < std::fabs(reference[nearest] - shown[n])) {
                    nearest = i;
                }
            }
            EXPECT_EQ(static_cast<int>(nearest), c.frames[n]) << "output frame " << n;
        }
    }
}

// An existing output is kept unless -y is given, as in ffmpeg: -n never
// replaces it, and without either the host asks on a terminal and, with no
// terminal to ask on, refuses. The same holds for split's level files.
// An output that is the input, or two outputs that are one file, would be
// destroyed as the run writes: refused before anything is read or written,
// however the name is spelt, -y or not.
TEST_F(HostTest, AnOutputThatIsTheInputOrAnotherOutputIsRefused) {
    ASSERT_EQ(Host("--frames 5 --quiet -o clip.avi").exit, 0);
    ASSERT_EQ(tool_support::RunIn("mkdir sub && ln -s ../clip.avi sub/link.avi", directory).exit, 0);
    const std::string before = tool_support::FileBytes(directory + "/clip.avi");
    ASSERT_FALSE(before.empty());
    const struct {
        const char *arguments;
        const char *message;
    } cases[] = {
        {"-i clip.avi -y -o clip.avi", "cannot write 'clip.avi': it is the input"},
        {"-i clip.avi -y -o ./clip.avi", "cannot write './clip.avi': it is the input"},
        {"-i sub/link.avi -y -o clip.avi", "cannot write 'clip.avi': it is the input"},
        {"-i clip.avi -y -o out.avi --log clip.avi", "cannot write 'clip.avi': it is the input"},
        {"-y -o out.avi --log out.avi", "cannot write 'out.avi' twice in one run"},
        {"-y -o out.avi --preview p.png --plot p.png", "cannot write 'p.png' twice in one run"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Host(std::string(c.arguments) + " --frames 3 --quiet");
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(tool_support::FileBytes(directory + "/clip.avi"), before);
        EXPECT_FALSE(tool_support::RunIn("test -e out.avi", directory).exit == 0);
    }
    Result plot = Host("plot clip.avi -o ./clip.avi -y");
    EXPECT_EQ(plot.exit, 1) << plot.output;
    EXPECT_NE(plot.output.find("it is the log"), std::string::npos) << plot.output;
    EXPECT_EQ(tool_support::FileBytes(directory + "/clip.avi"), before);
}

TEST_F(HostTest, ExistingOutputsAreReplacedOnlyWhenAllowed) {
    const std::string avi = directory + "/out.avi";
    auto content = [](const std::string &path) { return tool_support::FileBytes(path); };
    const std::string host = Quote(QELENC_BIN) + " --frames 3 --quiet -o out.avi";
    const struct {
        std::string command;
        int exit;
        bool replaced;
        const char *message;
    } cases[] = {
        {host + " < /dev/null", 1, false, "File 'out.avi' already exists. Exiting."},
        {host + " -n", 1, false, "File 'out.avi' already exists. Exiting."},
        {host + " -y < /dev/null", 0, true, ""},
        // A terminal through script(1): the answer comes from the pipe.
        {"printf 'n\\n' | timeout 60 script -qec " + Quote(host) + " /dev/null", 1, false, "Overwrite? [y/N]"},
        {"printf 'y\\n' | timeout 60 script -qec " + Quote(host) + " /dev/null", 0, true, "Overwrite? [y/N]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        std::ofstream(avi, std::ios::binary) << "an older file";
        Result r = Shell(c.command, directory);
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (c.replaced) {
            EXPECT_EQ(Decode(avi).luma.size(), 3u);
        } else {
            EXPECT_EQ(content(avi), "an older file");
        }
    }

    // split: the level files of a second split stay unless -y.
    ASSERT_EQ(Host("--codec tmsl --rate 32,64 --fps 15 --frames 5 --quiet -y -o run.avi").exit, 0);
    ASSERT_EQ(Host("split run.avi").exit, 0);
    std::ofstream(directory + "/run.L1.avi", std::ios::binary) << "an older file";
    Result kept = Host("split run.avi < /dev/null");
    EXPECT_EQ(kept.exit, 1) << kept.output;
    EXPECT_NE(kept.output.find("File 'run.L0.avi' already exists. Exiting."), std::string::npos)
        << kept.output;
    EXPECT_EQ(content(directory + "/run.L1.avi"), "an older file");
    EXPECT_EQ(Host("split -y run.avi").exit, 0);
    EXPECT_EQ(Decode(directory + "/run.L1.avi").sizes.size(), 5u);
}

// -o naming a folder fails before any frame is coded: no summary, and the
// folder is left as it was.
TEST_F(HostTest, OutputThatIsAFolderFailsUpFront) {
    ASSERT_EQ(mkdir((directory + "/clips").c_str(), 0755), 0);
    Result r = Host("--frames 3 -y -o clips");
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write 'clips': it is a folder"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("frames,"), std::string::npos) << r.output;
    struct stat s;
    ASSERT_EQ(stat((directory + "/clips").c_str(), &s), 0);
    EXPECT_TRUE(S_ISDIR(s.st_mode));
}

// --plot, and `qelenc plot` from the log, for a single-level and a
// three-level run: a PNG that decodes, of a size to read, whose plot area
// is drawn for every level (inked pixels in each level's band, left and
// right) in several colours.
TEST_F(HostTest, PlotDrawsEveryLevelOfTheRun) {
    const struct {
        const char *arguments;
        int levels;
    } cases[] = {{"--rate 64 --fps 15", 1}, {"--codec tmsl --rate 32,64,128 --fps 15", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Host(std::string(c.arguments) + " --frames 60 --log frames.csv --plot run.png --quiet -y -o run.avi");
        ASSERT_EQ(r.exit, 0) << r.output;
        Result again = Host("plot frames.csv -o again.png -y");
        ASSERT_EQ(again.exit, 0) << again.output;
        // The same log with Windows line ends (qelenc.exe writes them) plots
        // the same picture, from a folder of its own so that its title is too.
        ASSERT_EQ(tool_support::RunIn("mkdir -p crlf && sed 's/$/\\r/' frames.csv > crlf/frames.csv && cd crlf && " +
                                          Quote(QELENC_BIN) + " plot frames.csv -o again.png -y",
                                      directory)
                      .exit,
                  0);
        EXPECT_EQ(tool_support::FileBytes(directory + "/crlf/again.png"), tool_support::FileBytes(directory + "/again.png"));
        for (const char *name : {"/run.png", "/again.png"}) {
            SCOPED_TRACE(name);
            const RgbPicture png = tool_support::ReadPng(directory + name);
            ASSERT_GE(png.width, 800);
            ASSERT_GE(png.height, 200 * c.levels);
            // Each level's band, below the page's title.
            const int top = png.height / 20, band = (png.height - top) / c.levels;
            for (int level = 0; level < c.levels; ++level) {
                for (int half = 0; half < 2; ++half) {
                    long inked = 0;
                    std::map<int, int> colours;
                    for (int y = top + level * band; y < top + (level + 1) * band; ++y) {
                        for (int x = half * png.width / 2; x < (half + 1) * png.width / 2; ++x) {
                            const uint8_t *p = &png.rgb[(static_cast<size_t>(y) * png.width + x) * 3];
                            if (p[0] < 200 || p[1] < 200 || p[2] < 200) {
                                ++inked;
                                ++colours[(p[0] >> 5) << 6 | (p[1] >> 5) << 3 | (p[2] >> 5)];
                            }
                        }
                    }
                    const long area = static_cast<long>(band) * png.width / 2;
                    EXPECT_GT(inked, area / 100) << "level " << level << " half " << half;
                    EXPECT_LT(inked, area / 2) << "level " << level << " half " << half;
                    EXPECT_GE(colours.size(), 4u) << "level " << level << " half " << half;
                }
            }
        }
    }
    Result bad = Host("plot missing.csv -o x.png");
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.output.find("cannot read the log 'missing.csv'"), std::string::npos) << bad.output;
}

// A level file that is the input under another name (a link to it) would
// overwrite the file as it is split: refused before anything is written,
// -y or not, and the input stays as it was.
TEST_F(HostTest, SplitRefusesALevelFileThatIsItsInput) {
    ASSERT_EQ(Host("--codec tmsl --rate 32,64 --fps 15 --frames 5 --quiet -y -o run.avi").exit, 0);
    const std::string before = tool_support::FileBytes(directory + "/run.avi");
    const struct {
        const char *link;
        const char *message;
    } cases[] = {
        {"ln -s run.avi run.L1.avi", "cannot write 'run.L1.avi': it is the input"},
        {"ln run.avi run.L0.avi", "cannot write 'run.L0.avi': it is the input"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(tool_support::RunIn("rm -f run.L0.avi run.L1.avi && " + std::string(c.link), directory).exit, 0);
        Result r = Host("split -y run.avi");
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(tool_support::FileBytes(directory + "/run.avi"), before);
    }
}

// AVI headers whose counts no file of their size can hold: split reads
// every count against the file's bytes and blames the header, under a
// memory limit that a vector grown to the count would pass; the counts a
// file may hold, or that libavformat reads past, split as the file is.
TEST_F(HostTest, SplitHoldsEveryCountOfAHostileHeaderToTheFile) {
    ASSERT_EQ(Host("--codec tmsl --rate 32,64 --fps 15 --frames 5 --quiet -y -o run.avi").exit, 0);
    const std::string whole = tool_support::FileBytes(directory + "/run.avi");
    struct Patch {
        const char *chunk;
        size_t at;  // bytes into the chunk's data
        uint32_t value;
    };
    const struct {
        const char *name;
        std::vector<Patch> patches;
        bool cut;  // the file cut to half its bytes
        int exit;
        const char *message;
    } cases[] = {
        {"length", {{"strh", 32, 0x7ffffff0u}}, false, 1, "has a bad header: it counts 2147483632 frames"},
        {"length_all_ones", {{"strh", 32, 0xffffffffu}}, false, 1, "has a bad header: it counts 4294967295 frames"},
        {"length_cut", {{"strh", 32, 0x7ffffff0u}}, true, 1, "has a bad header: it counts 2147483632 frames"},
        {"scale", {{"strh", 20, 0x7fffffffu}, {"strh", 24, 1}}, false, 1, "has a bad header: its frame rate"},
        {"width", {{"strf", 4, 0x7fffffffu}}, false, 1, "has a bad header: its frames are 2147483647x144"},
        {"total_frames", {{"avih", 16, 0x7ffffff0u}}, false, 0, "hostile_total_frames.L1.avi: 5 frames"},
        {"start", {{"strh", 28, 0x7ffffff0u}}, false, 0, "hostile_start.L1.avi: 5 frames"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = whole;
        for (const Patch &p : c.patches) {
            const size_t chunk = bytes.find(p.chunk);
            ASSERT_NE(chunk, std::string::npos);
            for (int b = 0; b < 4; ++b) {
                bytes[chunk + 8 + p.at + b] = static_cast<char>(p.value >> (8 * b));
            }
        }
        if (c.cut) {
            bytes.resize(bytes.size() / 2);
        }
        const std::string name = std::string("hostile_") + c.name + ".avi";
        std::ofstream(directory + "/" + name, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        // 1 GB of address space: the host and libav* need a tenth of it. A
        // sanitizer reserves terabytes of shadow at its start, so under one
        // its allocator holds the heap to the same gigabyte instead.
#if defined(QELENC_TEST_SANITIZED)
        const std::string limit = "ASAN_OPTIONS=\"$ASAN_OPTIONS malloc_limit_mb=1024 allocator_may_return_null=1\" "
                                  "TSAN_OPTIONS=\"$TSAN_OPTIONS malloc_limit_mb=1024 allocator_may_return_null=1\" ";
#else
        const std::string limit = "ulimit -v 1048576 && ";
#endif
        Result r = Shell(limit + Quote(QELENC_BIN) + " split -y " + name, directory);
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("bad_alloc"), std::string::npos) << r.output;
    }
}

// Frames whose pictures a split cannot deliver: chunks with data but no
// level table (a module that spoilt the tables of its paired frames), and a
// file cut short of the frames its header counts. Each is told with its
// count, the level files keep every slot that could be read, and the split
// fails; an intact file splits without a word of damage.
TEST_F(HostTest, SplitTellsTheFramesADamagedInputLost) {
    // Frames in pairs through the module that spoils a paired frame's
    // table: of seven, 1, 3 and 5 are held and dropped (empty chunks), and
    // 2, 4 and 6 come back with the held picture in front and no table; of
    // six, the last is held and dropped at the end, so the file ends in an
    // empty chunk.
    for (const char *frames : {"6", "7"}) {
        ASSERT_EQ(RunProgram("env", std::string("LD_LIBRARY_PATH=") + QELENC_TABLELESS_DIR + " " + Quote(QELENC_BIN) +
                                        " --codec tmsl --rate 32,64 --fps 15 --pairs --frames " + frames +
                                        " --quiet -y -o spoilt" + frames + ".avi",
                             directory)
                      .exit,
                  0);
    }
    ASSERT_EQ(Host("--codec tmsl --rate 32,64 --fps 15 --frames 30 --quiet -y -o whole.avi").exit, 0);
    const std::string whole = tool_support::FileBytes(directory + "/whole.avi");
    std::ofstream(directory + "/cut.avi", std::ios::binary).write(whole.data(), static_cast<long>(whole.size() / 2));
    // What of the cut file can be read, by libavformat alone.
    const size_t readable = tool_support::PacketSizes(directory + "/cut.avi").size();
    ASSERT_GT(readable, 0u);
    ASSERT_LT(readable, 30u);
    const std::string lost = std::to_string(30 - readable);

    const struct {
        const char *name;
        int exit;
        size_t slots;
        std::string message;  // empty: no word of damage
    } cases[] = {
        {"whole", 0, 30, ""},
        {"spoilt7", 1, 7,
         "'spoilt7.avi' is damaged: 3 frames hold data but no level table that fits (the first is frame 2); their "
         "pictures are lost"},
        {"spoilt6", 1, 6,
         "'spoilt6.avi' is damaged: 2 frames hold data but no level table that fits (the first is frame 2); their "
         "pictures are lost"},
        {"cut", 1, readable,
         "'cut.avi' is cut short: its header counts 30 frames, " + std::to_string(readable) + " could be read; " +
             lost + " are lost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Host(std::string("split -y ") + c.name + ".avi");
        EXPECT_EQ(r.exit, c.exit) << r.output;
        if (c.message.empty()) {
            EXPECT_EQ(r.output.find("lost"), std::string::npos) << r.output;
        } else {
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
        for (int level = 0; level < 2; ++level) {
            EXPECT_EQ(Decode(directory + "/" + c.name + ".L" + std::to_string(level) + ".avi").sizes.size(), c.slots)
                << "level " << level;
        }
    }
    // The dropped and the spoilt frames leave their slots empty in every
    // level; the first frame, coded alone, keeps its picture.
    for (int level = 0; level < 2; ++level) {
        const Decoded d = Decode(directory + "/spoilt7.L" + std::to_string(level) + ".avi");
        ASSERT_EQ(d.sizes.size(), 7u);
        for (int frame = 0; frame < 7; ++frame) {
            EXPECT_EQ(d.sizes[frame] == 0, frame > 0) << "level " << level << " frame " << frame;
        }
    }
}

// A header whose frame size the library cannot have coded (the bitmap
// header of the stream patched): the split names the input, writes nothing,
// and never blames the level files it has not begun.
TEST_F(HostTest, SplitBlamesTheInputForABadHeader) {
    ASSERT_EQ(Host("--codec tmsl --rate 32,64 --fps 15 --frames 5 --quiet -y -o run.avi").exit, 0);
    const std::string good = tool_support::FileBytes(directory + "/run.avi");
    const size_t format = good.find("strf");
    ASSERT_NE(format, std::string::npos);
    const struct {
        size_t at;  // biWidth or biHeight of the stream's bitmap header
        int32_t value;
        const char *size;
    } cases[] = {
        {12, 0, "0x144"},
        {12, 100000, "100000x144"},
        {12, 170, "170x144"},
        {16, 400, "176x400"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string bad = good;
        for (int i = 0; i < 4; ++i) {
            bad[format + c.at + i] = static_cast<char>(static_cast<uint32_t>(c.value) >> (8 * i));
        }
        std::ofstream(directory + "/bad.avi", std::ios::binary) << bad;
        Result r = Host("split -y bad.avi");
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("'bad.avi' has a bad header: its frames are ") + c.size),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("cannot write"), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(directory + "/bad.L0.avi"));
    }
}

// The header of a one-level log, and a row of it.
const char kOneLevelHeader[] =
    "frame,status,bytes,key,kbit_per_s,time_s,fps,dropped,retries,bytes_L0,q_L0,key_L0,target_kbit_per_s_L0\n";
std::string OneLevelRow(long frame, long bytes, bool key) {
    char row[160];
    std::snprintf(row, sizeof row, "%ld,%d,%ld,%d,10.000,0.000000,15,0,0,%ld,8,%d,0\n", frame, key ? 16 : 0, bytes,
                  key ? 1 : 0, bytes, key ? 1 : 0);
    return row;
}

// No picture written is a failure, told: a file size limit that cuts the
// PNG (the cut file is not left behind), for `plot` and for --plot (whose
// run's AVI, 10 KB under a limit of 20, stays). (No full device: where
// /dev/full is missing, a run as root would make a file of that name.)
TEST_F(HostTest, PlotFailsWhenNoPictureIsWritten) {
    ASSERT_EQ(Host("--rate 64 --fps 15 --frames 10 --log run.csv --quiet -y -o run.avi").exit, 0);
    const std::string host = Quote(QELENC_BIN);
    const struct {
        std::string command;
        const char *message;
        const char *leftOut;  // a file that must not be there afterwards
    } cases[] = {
        {"(trap '' XFSZ; ulimit -f 16; exec " + host + " plot run.csv -o cut.png -y)",
         "cannot write the plot 'cut.png'", "cut.png"},
        {"(trap '' XFSZ; ulimit -f 40; exec " + host +
             " --rate 64 --fps 15 --frames 10 --plot cut.png --quiet -y -o again.avi)",
         "cannot write the plot 'cut.png'", "cut.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Result r = tool_support::RunIn(c.command, directory);
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (c.leftOut != nullptr) {
            EXPECT_FALSE(Exists(directory + "/" + c.leftOut));
        }
    }
    EXPECT_EQ(Decode(directory + "/again.avi").sizes.size(), 10u);
}

// A log the host could not have written: refused with the line and the
// column named, and no picture.
TEST_F(HostTest, PlotRefusesANumberALogCannotHold) {
    std::string manyLevels = "frame,status,bytes,key,kbit_per_s,time_s,fps,dropped,retries";
    std::string manyRow = "0,16,100,1,10,0,15,0,0";
    for (int level = 0; level < 100; ++level) {
        const std::string l = std::to_string(level);
        manyLevels += ",bytes_L" + l + ",q_L" + l + ",key_L" + l + ",target_kbit_per_s_L" + l;
        manyRow += ",100,8,1,64";
    }
    const struct {
        std::string log;
        const char *message;
    } cases[] = {
        {kOneLevelHeader + OneLevelRow(0, 500, true) + "1,0,500,0,10,0.066667,15,0,0,nan,8,0,0\n",
         "'bad.csv' line 3: bytes_L0 is 'nan', not a whole number from 0 to 2147483647"},
        {kOneLevelHeader + OneLevelRow(0, 500, true) + "1,0,500,0,10,0.066667,inf,0,0,500,8,0,0\n",
         "'bad.csv' line 3: fps is 'inf', not a number from 0 to 10000000"},
        {kOneLevelHeader + std::string("1e300,0,500,0,10,0,15,0,0,500,8,0,0\n"),
         "'bad.csv' line 2: frame is '1e300', not a whole number from 0 to 2147483647"},
        {manyLevels + "\n" + manyRow + "\n", "'bad.csv' line 1: 100 levels, and a run has at most 12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(directory + "/bad.csv", std::ios::binary) << c.log;
        Result r = Host("plot bad.csv -o bad.png -y");
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(directory + "/bad.png"));
    }
}

// The log of a run killed while writing a row ends in part of a line: the
// plot warns, naming the line, and draws the frames before it, the very
// picture of the log without that line.
TEST_F(HostTest, PlotOfALogCutMidLineWarnsAndDrawsTheFramesBefore) {
    ASSERT_EQ(Host("--codec tmsl --rate 32,64 --fps 15 --frames 30 --log run.csv --quiet -y -o run.avi").exit, 0);
    const std::string log = tool_support::FileBytes(directory + "/run.csv");
    ASSERT_EQ(log.back(), '\n');
    const size_t lastLine = log.rfind('\n', log.size() - 2) + 1;
    ASSERT_EQ(tool_support::RunIn("mkdir cut before", directory).exit, 0);
    std::ofstream(directory + "/cut/run.csv", std::ios::binary) << log.substr(0, lastLine + 12);
    std::ofstream(directory + "/before/run.csv", std::ios::binary) << log.substr(0, lastLine);
    Result cut = tool_support::RunIn("cd cut && " + Quote(QELENC_BIN) + " plot run.csv -o run.png -y", directory);
    EXPECT_EQ(cut.exit, 0) << cut.output;
    EXPECT_NE(cut.output.find("warning: 'run.csv' line 31: cut short"), std::string::npos) << cut.output;
    Result before = tool_support::RunIn("cd before && " + Quote(QELENC_BIN) + " plot run.csv -o run.png -y", directory);
    ASSERT_EQ(before.exit, 0) << before.output;
    EXPECT_EQ(before.output.find("warning"), std::string::npos) << before.output;
    const std::string picture = tool_support::FileBytes(directory + "/before/run.png");
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(tool_support::FileBytes(directory + "/cut/run.png"), picture);
}

// A run far longer than the panel is wide: a frame in a hundred is a key
// frame of 40 kbit, the others 2 kbit, so a column of the panel holds one
// or two key frames and its mean lies near 2.3 to 2.6 kbit, some 6 % of the
// axis (which runs to 1.12 times the largest frame). Each column shows both:
// a dark bar as tall as the mean and a light one up to the key frames,
// where one bar over all the frames would show nothing but the key frames.
TEST_F(HostTest, PlotOfALongRunShowsTheMostAndTheMeanOfEachColumn) {
    {
        std::ofstream out(directory + "/long.csv", std::ios::binary);
        out << kOneLevelHeader;
        for (long frame = 0; frame < 100000; ++frame) {
            out << OneLevelRow(frame, frame % 100 == 0 ? 5000 : 250, frame % 100 == 0);
        }
    }
    Result r = Host("plot long.csv -o long.png -y");
    ASSERT_EQ(r.exit, 0) << r.output;
    const RgbPicture png = tool_support::ReadPng(directory + "/long.png");
    ASSERT_EQ(png.width, 1600);
    ASSERT_EQ(png.height, 400);
    // The bits panel spans 6 % to 58 % of the width and 208 of the level's
    // 330 rows; bars are the bluish pixels, dark or light.
    const int panelRows = 208;
    for (int x = 200; x <= 900; x += 50) {
        SCOPED_TRACE(x);
        int dark = 0, light = 0;
        for (int y = 70; y < png.height; ++y) {
            const uint8_t *p = png.at(x, y);
            if (p[2] > p[0] + 40 && p[2] > p[1] + 30) {
                (p[0] + p[1] + p[2] < 450 ? dark : light) += 1;
            }
        }
        EXPECT_GE(dark, panelRows * 2.3 / 44.8 - 3);
        EXPECT_LE(dark, panelRows * 2.6 / 44.8 + 3);
        EXPECT_GE(light, panelRows * (40 - 2.6) / 44.8 - 8);
    }
}

} // namespace
