#include "source.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace qelenc_tool {

namespace {

struct NamedFormat {
    const char *name;
    SourceFormat format;
};

const NamedFormat kFormats[] = {
    {"bgr24", SourceFormat::Bgr24}, {"rgb555", SourceFormat::Rgb555}, {"rgb565", SourceFormat::Rgb565},
    {"pal8", SourceFormat::Pal8},   {"pal6", SourceFormat::Pal6},     {"pal4", SourceFormat::Pal4},
    {"yuy2", SourceFormat::Yuy2},   {"uyvy", SourceFormat::Uyvy},     {"cyuv", SourceFormat::Cyuv},
    {"yv12", SourceFormat::Yv12},   {"qciy", SourceFormat::Qciy},
};

// A moving picture that exercises every part of the coder: colour bars that
// scroll, a bouncing square, a gradient and a frame counter bar.
class Pattern : public PictureSource {
public:
    Pattern(int width, int height) : width_(width), height_(height) {}
    bool Next(std::vector<uint8_t> &bgr) override {
        bgr.resize(static_cast<size_t>(width_) * height_ * 3);
        static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                           {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        const int t = frame_++;
        const int size = height_ / 4;
        const int squareX = static_cast<int>((width_ - size) * (0.5 + 0.5 * std::sin(t * 0.09)));
        const int squareY = static_cast<int>((height_ - size) * (0.5 + 0.5 * std::cos(t * 0.07)));
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                uint8_t *p = &bgr[(static_cast<size_t>(y) * width_ + x) * 3];
                if (y < height_ / 2) {
                    const uint8_t *bar = bars[((x + 2 * t) * 8 / width_) % 8];
                    p[0] = bar[0];
                    p[1] = bar[1];
                    p[2] = bar[2];
                } else {
                    p[0] = static_cast<uint8_t>(x * 255 / width_);
                    p[1] = static_cast<uint8_t>((y - height_ / 2) * 510 / height_);
                    p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + t * 3) * 0.05));
                }
                if (x >= squareX && x < squareX + size && y >= squareY && y < squareY + size) {
                    p[0] = 40;
                    p[1] = 200;
                    p[2] = 240;
                }
                if (y >= height_ - 8 && x < (t * 4) % width_) {
                    p[0] = p[1] = p[2] = 16;
                }
            }
        }
        return true;
    }
    double FrameRate() const override { return 0; }

private:
    int width_, height_, frame_ = 0;
};

class FileSource : public PictureSource {
public:
    ~FileSource() override {
        sws_freeContext(scale_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    bool Open(const std::string &path, int width, int height, std::string *error) {
        width_ = width;
        height_ = height;
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) {
            *error = "cannot open input '" + path + "'";
            return false;
        }
        if (avformat_find_stream_info(format_, nullptr) < 0) {
            *error = "cannot read the streams of '" + path + "'";
            return false;
        }
        const AVCodec *codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || codec == nullptr) {
            *error = "no decodable video stream in '" + path + "'";
            return false;
        }
        decoder_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar);
        if (avcodec_open2(decoder_, codec, nullptr) < 0) {
            *error = "cannot open the decoder for '" + path + "'";
            return false;
        }
        AVRational rate = av_guess_frame_rate(format_, format_->streams[stream_], nullptr);
        rate_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        return true;
    }

    bool Next(std::vector<uint8_t> &bgr) override {
        for (;;) {
            int ret = avcodec_receive_frame(decoder_, frame_);
            if (ret == 0) {
                time_ = frame_->best_effort_timestamp;
                Scale(bgr);
                return true;
            }
            if (ret != AVERROR(EAGAIN)) {
                return false;
            }
            if (draining_) {
                return false;
            }
            if (av_read_frame(format_, packet_) < 0) {
                draining_ = true;
                avcodec_send_packet(decoder_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                avcodec_send_packet(decoder_, packet_);
            }
            av_packet_unref(packet_);
        }
    }
    double FrameRate() const override { return rate_; }
    bool Time(int64_t *time, int *num, int *den) const override {
        const AVRational base = format_->streams[stream_]->time_base;
        *time = time_;
        *num = base.num;
        *den = base.den;
        return time_ != AV_NOPTS_VALUE && base.num > 0 && base.den > 0;
    }

private:
    void Scale(std::vector<uint8_t> &bgr) {
        scale_ = sws_getCachedContext(scale_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                      width_, height_, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        bgr.resize(static_cast<size_t>(width_) * height_ * 3);
        uint8_t *planes[4] = {bgr.data(), nullptr, nullptr, nullptr};
        int strides[4] = {3 * width_, 0, 0, 0};
        sws_scale(scale_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    }

    AVFormatContext *format_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *scale_ = nullptr;
    int stream_ = -1;
    int width_ = 0, height_ = 0;
    double rate_ = 0;
    int64_t time_ = AV_NOPTS_VALUE;
    bool draining_ = false;
};

// The host's palettes: a colour cube of 8 x 8 x 4 (pal8), 4 x 4 x 4 (pal6) or
// 2 x 4 x 2 (pal4) levels of red, green and blue.
struct Palette {
    int red, green, blue;  // levels per channel
};

Palette PaletteOf(SourceFormat format) {
    switch (format) {
    case SourceFormat::Pal8: return {8, 8, 4};
    case SourceFormat::Pal6: return {4, 4, 4};
    default: return {2, 4, 2};
    }
}

int Level(int value, int levels) { return (value * (levels - 1) + 127) / 255; }
int LevelValue(int level, int levels) { return level * 255 / (levels - 1); }

int BitsOf(SourceFormat format) {
    switch (format) {
    case SourceFormat::Bgr24: return 24;
    case SourceFormat::Rgb555:
    case SourceFormat::Rgb565:
    case SourceFormat::Yuy2:
    case SourceFormat::Uyvy:
    case SourceFormat::Cyuv: return 16;
    case SourceFormat::Pal8: return 8;
    case SourceFormat::Pal6: return 6;
    case SourceFormat::Pal4: return 4;
    case SourceFormat::Yv12:
    case SourceFormat::Qciy: return 12;
    }
    return 24;
}

bool Palettised(SourceFormat f) { return f == SourceFormat::Pal8 || f == SourceFormat::Pal6 || f == SourceFormat::Pal4; }

} // namespace

bool ParseSourceFormat(const std::string &name, SourceFormat *format) {
    for (const NamedFormat &f : kFormats) {
        if (name == f.name) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

const char *SourceFormatName(SourceFormat format) {
    for (const NamedFormat &f : kFormats) {
        if (f.format == format) {
            return f.name;
        }
    }
    return "?";
}

PictureSource *OpenPattern(int width, int height) { return new Pattern(width, height); }

PictureSource *OpenFile(const std::string &path, int width, int height, std::string *error) {
    auto *source = new FileSource;
    if (!source->Open(path, width, height, error)) {
        delete source;
        return nullptr;
    }
    return source;
}

FrameBuilder::FrameBuilder(SourceFormat format, int width, int height)
    : format_(format), width_(width), height_(height) {}

FrameBuilder::~FrameBuilder() { sws_freeContext(toYuv_); }

void FrameBuilder::Build(const std::vector<uint8_t> &bgr, SourceFrame &frame) {
    const int w = width_, h = height_;
    const size_t pixels = static_cast<size_t>(w) * h;
    const bool palettised = Palettised(format_);
    frame.headerBytes.assign(sizeof(BITMAPINFOHEADER) + (palettised ? 4 * 256 : 0), 0);
    BITMAPINFOHEADER *header = frame.header();
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = w;
    header->biHeight = h;
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(BitsOf(format_));
    header->biSizeImage = static_cast<uint32_t>(pixels * BitsOf(format_) / 8);
    frame.bits.assign(header->biSizeImage, 0);
    uint8_t *out = frame.bits.data();

    switch (format_) {
    case SourceFormat::Bgr24:
        header->biCompression = BI_RGB;
        std::memcpy(out, bgr.data(), pixels * 3);
        break;
    case SourceFormat::Rgb555:
    case SourceFormat::Rgb565: {
        const bool is565 = format_ == SourceFormat::Rgb565;
        header->biCompression = is565 ? BI_BITFIELDS : BI_RGB;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *p = &bgr[3 * i];
            uint16_t word = is565 ? static_cast<uint16_t>(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3))
                                  : static_cast<uint16_t>(((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3));
            out[2 * i] = static_cast<uint8_t>(word);
            out[2 * i + 1] = static_cast<uint8_t>(word >> 8);
        }
        break;
    }
    case SourceFormat::Pal8:
    case SourceFormat::Pal6:
    case SourceFormat::Pal4: {
        header->biCompression = BI_RGB;
        const Palette pal = PaletteOf(format_);
        const int entries = pal.red * pal.green * pal.blue;
        header->biClrUsed = static_cast<uint32_t>(entries);
        uint8_t *table = frame.headerBytes.data() + sizeof(BITMAPINFOHEADER);
        for (int k = 0; k < entries; ++k) {
            const int r = k / (pal.green * pal.blue), g = (k / pal.blue) % pal.green, b = k % pal.blue;
            table[4 * k] = static_cast<uint8_t>(LevelValue(b, pal.blue));
            table[4 * k + 1] = static_cast<uint8_t>(LevelValue(g, pal.green));
            table[4 * k + 2] = static_cast<uint8_t>(LevelValue(r, pal.red));
        }
        std::vector<uint8_t> index(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *p = &bgr[3 * i];
            index[i] = static_cast<uint8_t>((Level(p[2], pal.red) * pal.green + Level(p[1], pal.green)) * pal.blue +
                                            Level(p[0], pal.blue));
        }
        // Most significant bits first: 8 bits a byte; two 4-bit indices a
        // byte; four 6-bit indices in three bytes.
        for (size_t i = 0; i < pixels; ++i) {
            if (format_ == SourceFormat::Pal8) {
                out[i] = index[i];
            } else if (format_ == SourceFormat::Pal4) {
                out[i / 2] = static_cast<uint8_t>(out[i / 2] | (i % 2 == 0 ? index[i] << 4 : index[i]));
            }
        }
        if (format_ == SourceFormat::Pal6) {
            for (size_t g = 0; g < pixels / 4; ++g) {
                const uint32_t bits = (index[4 * g] << 18) | (index[4 * g + 1] << 12) | (index[4 * g + 2] << 6) |
                                      index[4 * g + 3];
                out[3 * g] = static_cast<uint8_t>(bits >> 16);
                out[3 * g + 1] = static_cast<uint8_t>(bits >> 8);
                out[3 * g + 2] = static_cast<uint8_t>(bits);
            }
        }
        break;
    }
    default: {
        // YUV sources in full range, as the library's own RGB conversion
        // produces.
        AVPixelFormat target = AV_PIX_FMT_YUVJ420P;
        if (format_ == SourceFormat::Yuy2) {
            target = AV_PIX_FMT_YUYV422;
        } else if (format_ == SourceFormat::Uyvy || format_ == SourceFormat::Cyuv) {
            target = AV_PIX_FMT_UYVY422;
        }
        toYuv_ = sws_getCachedContext(toYuv_, w, h, AV_PIX_FMT_BGR24, w, h, target, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr);
        if (target != AV_PIX_FMT_YUVJ420P) {
            // Packed 4:2:2 carries no range: ask for the full one.
            const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(toYuv_, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
        const uint8_t *in[4] = {bgr.data(), nullptr, nullptr, nullptr};
        const int inStride[4] = {3 * w, 0, 0, 0};
        uint8_t *planes[4] = {nullptr, nullptr, nullptr, nullptr};
        int strides[4] = {0, 0, 0, 0};
        std::vector<uint8_t> u(pixels / 4), v(pixels / 4);
        if (target == AV_PIX_FMT_YUVJ420P) {
            planes[0] = out;
            planes[1] = u.data();
            planes[2] = v.data();
            strides[0] = w;
            strides[1] = strides[2] = w / 2;
        } else {
            planes[0] = out;
            strides[0] = 2 * w;
        }
        sws_scale(toYuv_, in, inStride, 0, h, planes, strides);
        if (format_ == SourceFormat::Yuy2) {
            header->biCompression = QELENC_SOURCE_YUY2;
        } else if (format_ == SourceFormat::Uyvy) {
            header->biCompression = QELENC_SOURCE_UYVY;
        } else if (format_ == SourceFormat::Cyuv) {
            header->biCompression = QELENC_SOURCE_CYUV;
        } else if (format_ == SourceFormat::Qciy) {
            header->biCompression = QELENC_SOURCE_QCIY;
            std::memcpy(out + pixels, u.data(), u.size());
            std::memcpy(out + pixels + u.size(), v.data(), v.size());
        } else {
            // YV12: Y, then V, then U, each plane bottom row first; a
            // biXPelsPerMeter of 2 puts no gap between the planes.
            header->biCompression = QELENC_SOURCE_YV12;
            header->biXPelsPerMeter = 2;
            std::vector<uint8_t> y(out, out + pixels);
            auto flip = [](const uint8_t *from, uint8_t *to, int rowBytes, int rows) {
                for (int r = 0; r < rows; ++r) {
                    std::memcpy(to + static_cast<size_t>(r) * rowBytes,
                                from + static_cast<size_t>(rows - 1 - r) * rowBytes, rowBytes);
                }
            };
            flip(y.data(), out, w, h);
            flip(v.data(), out + pixels, w / 2, h / 2);
            flip(u.data(), out + pixels + pixels / 4, w / 2, h / 2);
        }
        break;
    }
    }
}

std::vector<uint8_t> FrameBuilder::PreviewPicture(const SourceFrame &frame) const {
    const int w = width_ / 2, h = height_ / 2;
    const size_t rowBytes = static_cast<size_t>(3) * w;
    // Palettised sources below 6 bits get only the rows that fit.
    const size_t available = std::min(frame.bits.size(), rowBytes * h) / rowBytes;
    std::vector<uint8_t> picture(rowBytes * h, 0);
    for (size_t r = 0; r < available; ++r) {
        // YV12's preview lies bottom row first, like its source.
        const size_t to = format_ == SourceFormat::Yv12 ? h - 1 - r : r;
        std::memcpy(&picture[to * rowBytes], &frame.bits[r * rowBytes], rowBytes);
    }
    return picture;
}

} // namespace qelenc_tool
