// What the host's tests share: running a program in a scratch folder, PNG
// files through libavcodec, and the packets of a file.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tool_support {

// For the shell: in single quotes, a single quote inside as '\''.
inline std::string Quote(const std::string &s) {
    std::string quoted = "'";
    for (char c : s) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A file's bytes; empty when it cannot be read.
inline std::string FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Result {
    int exit = -1;
    std::string output;  // stdout and stderr together
};

// The key=value lines of a tool's output (ffprobe's default writer), by key.
inline std::map<std::string, std::string> KeyValueLines(const std::string &text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

// Runs `command` through the shell in `directory`.
inline Result RunIn(const std::string &command, const std::string &directory) {
    const std::string log = directory + "/run.log";
    const std::string line = "cd " + Quote(directory) + " && " + command + " > " + Quote(log) + " 2>&1";
    Result r;
    const int status = std::system(line.c_str());
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// Runs `program` with `arguments` (quoted as the shell wants them) in
// `directory`.
inline Result RunProgram(const std::string &program, const std::string &arguments, const std::string &directory) {
    return RunIn(Quote(program) + " " + arguments, directory);
}

struct RgbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel
    const uint8_t *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline bool WritePng(const std::string &path, const RgbPicture &p) {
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

// Decodes the first picture of an image file with libavformat and
// libavcodec and hands it to `take(codec, frame)`; false when it cannot be
// read.
template <typename Take>
bool DecodeFirstPicture(const std::string &path, Take take) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    avformat_find_stream_info(format, nullptr);
    const AVCodecParameters *par = format->streams[0]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, par);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const bool decoded = codec != nullptr && avcodec_open2(c, codec, nullptr) >= 0 && av_read_frame(format, pkt) >= 0 &&
                         avcodec_send_packet(c, pkt) >= 0 && avcodec_receive_frame(c, frame) >= 0;
    if (decoded) {
        take(*codec, *frame);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    return decoded;
}

// The first picture of an image file as RGB, by libavformat, libavcodec and
// libswscale; empty when it cannot be read.
inline RgbPicture ReadPicture(const std::string &path) {
    RgbPicture p;
    DecodeFirstPicture(path, [&](const AVCodec &, const AVFrame &frame) {
        p.width = frame.width;
        p.height = frame.height;
        p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
        SwsContext *s = sws_getContext(p.width, p.height, static_cast<AVPixelFormat>(frame.format), p.width, p.height,
                                       AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t *planes[4] = {p.rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {3 * p.width, 0, 0, 0};
        sws_scale(s, frame.data, frame.linesize, 0, p.height, planes, strides);
        sws_freeContext(s);
    });
    return p;
}

// A PNG of 8-bit red, green and blue (an alpha channel passed over) as
// libavcodec's decoder gives it, with no conversion; empty when the file is
// anything else.
inline RgbPicture ReadPng(const std::string &path) {
    RgbPicture png;
    DecodeFirstPicture(path, [&](const AVCodec &codec, const AVFrame &frame) {
        if (codec.id != AV_CODEC_ID_PNG || (frame.format != AV_PIX_FMT_RGB24 && frame.format != AV_PIX_FMT_RGBA)) {
            return;
        }
        const int bytes = frame.format == AV_PIX_FMT_RGBA ? 4 : 3;
        png.width = frame.width;
        png.height = frame.height;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const uint8_t *p = frame.data[0] + y * frame.linesize[0] + x * bytes;
                png.rgb.insert(png.rgb.end(), p, p + 3);
            }
        }
    });
    return png;
}

// The video packets of a file, as libavformat reads them.
inline std::vector<std::vector<uint8_t>> VideoPackets(const std::string &path) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return packets;
    }
    avformat_find_stream_info(format, nullptr);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(format, pkt) >= 0) {
        if (format->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&format);
    return packets;
}

inline std::vector<size_t> PacketSizes(const std::string &path) {
    std::vector<size_t> sizes;
    for (const std::vector<uint8_t> &packet : VideoPackets(path)) {
        sizes.push_back(packet.size());
    }
    return sizes;
}

// A scratch folder per test, kept when QELENC_KEEP_TEST_FILES is set.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qelenc-tools-XXXXXX";
        directory = mkdtemp(pattern);
    }
    void TearDown() override {
        if (std::getenv("QELENC_KEEP_TEST_FILES") == nullptr) {
            std::system(("rm -rf " + Quote(directory)).c_str());
        }
    }
    Result Host(const std::string &arguments) { return RunProgram(QELENC_BIN, arguments, directory); }

    std::string directory;
};

} // namespace tool_support
