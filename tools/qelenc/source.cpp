#include "source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "messages.h"
#include "rotation.h"
#include "sample_map.h"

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
    bool Next(Picture &picture) override {
        AVFrame *f = picture.frame;
        av_frame_unref(f);
        f->format = AV_PIX_FMT_BGR24;
        f->width = width_;
        f->height = height_;
        if (av_frame_get_buffer(f, 0) < 0) {
            return false;
        }
        static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                           {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        const int t = frame_++;
        const int size = height_ / 4;
        const int squareX = static_cast<int>((width_ - size) * (0.5 + 0.5 * std::sin(t * 0.09)));
        const int squareY = static_cast<int>((height_ - size) * (0.5 + 0.5 * std::cos(t * 0.07)));
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                uint8_t *p = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0] + 3 * x;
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
    bool Skip(long count) override {
        frame_ += static_cast<int>(count);
        return true;
    }

private:
    int width_, height_, frame_ = 0;
};

class FileSource : public PictureSource {
public:
    ~FileSource() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    bool Open(const std::string &path, const std::string &demuxer, const InputCut &cut, bool autorotate, int threads,
              std::string *error) {
        const AVInputFormat *given = demuxer.empty() ? nullptr : av_find_input_format(demuxer.c_str());
        if (!demuxer.empty() && given == nullptr) {
            *error = "libavformat has no demuxer '" + demuxer + "'";
            return false;
        }
        int ret = avformat_open_input(&format_, path == kStandardStream ? "pipe:0" : path.c_str(), given, nullptr);
        if (ret < 0) {
            *error = "cannot open input '" + path + "': " + AvError(ret);
            return false;
        }
        ret = avformat_find_stream_info(format_, nullptr);
        if (ret < 0) {
            *error = "cannot read the streams of '" + path + "': " + AvError(ret);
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
        // Frame and slice threads, as ffmpeg decodes: the pictures are the same.
        decoder_->thread_count = threads;
        ret = avcodec_open2(decoder_, codec, nullptr);
        if (ret < 0) {
            *error = "cannot open the decoder for '" + path + "': " + AvError(ret);
            return false;
        }
        // Pictures the scaler cannot read would come out black.
        const AVPixelFormat pixels = decoder_->pix_fmt;
        if (pixels == AV_PIX_FMT_NONE || sws_isSupportedInput(pixels) == 0) {
            const char *name = av_get_pix_fmt_name(pixels);
            *error = "cannot read the pictures of '" + path + "': libswscale does not take their pixel format " +
                     (name != nullptr ? name : "(unknown)");
            return false;
        }
        width_ = decoder_->width;
        height_ = decoder_->height;
        aspect_ = av_guess_sample_aspect_ratio(format_, format_->streams[stream_], nullptr);
        double other = 0;
        turn_ = autorotate ? StreamTurn(format_->streams[stream_], &other) : 0;
        if (other != 0) {
            Warn("'" + path + "' asks for a turn of " + std::to_string(static_cast<int>(other)) +
                 " degrees, which is no quarter turn: its pictures are coded as stored");
        }
        if (turn_ != 0) {
            Inform("qelenc: '%s' is shown turned %d degrees clockwise (its display matrix): so are its pictures "
                   "(--no-autorotate keeps them as stored)\n",
                   path.c_str(), turn_);
        }
        if (turn_ == 90 || turn_ == 270) {
            std::swap(width_, height_);
            aspect_ = AVRational{aspect_.den, aspect_.num};
        }
        AVRational rate = av_guess_frame_rate(format_, format_->streams[stream_], nullptr);
        rate_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        cut_ = cut;
        origin_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
        if (cut_.startUs > 0) {
            // To the key frame at or before the start; the pictures before
            // it are decoded and passed over. An input that cannot seek is
            // read from its beginning.
            const int64_t at = origin_ + cut_.startUs;
            if (avformat_seek_file(format_, -1, INT64_MIN, at, at, 0) >= 0) {
                avcodec_flush_buffers(decoder_);
            }
        }
        return true;
    }

    bool Next(Picture &picture) override {
        // The last picture goes first, so that the next packet's buffer
        // takes its memory: read into new pages, each frame would fault
        // every page in again.
        av_frame_unref(picture.frame);
        for (;;) {
            int ret = avcodec_receive_frame(decoder_, frame_);
            if (ret == 0) {
                time_ = frame_->best_effort_timestamp;
                const int64_t at = Microseconds(time_);
                if (at != kNoTime && cut_.startUs != kNoTime && at < cut_.startUs) {
                    av_frame_unref(frame_);
                    continue;
                }
                if (at != kNoTime && cut_.endUs != kNoTime && at >= cut_.endUs) {
                    av_frame_unref(frame_);
                    return false;
                }
                if (turn_ != 0) {
                    const bool turned = TurnPicture(frame_, turn_, picture.frame);
                    av_frame_unref(frame_);
                    return turned;
                }
                av_frame_move_ref(picture.frame, frame_);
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
            // After a seek, packets before the first key frame would only
            // be decoded into errors (a transport stream lands anywhere).
            const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            if (packet_->stream_index == stream_ && (!awaitKey_ || key)) {
                awaitKey_ = false;
                flagsKeys_ = flagsKeys_ || key;
                avcodec_send_packet(decoder_, packet_);
            }
            av_packet_unref(packet_);
        }
    }
    double FrameRate() const override { return rate_; }
    int PixelFormat() const override { return decoder_->pix_fmt; }
    std::string SoundCodec() const override {
        const int sound = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return sound >= 0 ? avcodec_get_name(format_->streams[sound]->codecpar->codec_id) : "";
    }
    // The video stream's own length where the container tells it (the
    // sound may run on past it), else the whole input's; then the cut's.
    double Duration() const override {
        const AVStream *s = format_->streams[stream_];
        int64_t whole = kNoTime;
        if (s->duration > 0 && s->time_base.num > 0) {
            whole = av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q);
        } else if (format_->duration > 0) {
            whole = format_->duration;
        }
        int64_t end = cut_.endUs != kNoTime ? cut_.endUs : whole;
        if (whole != kNoTime && end != kNoTime) {
            end = std::min(end, whole);
        }
        const int64_t start = cut_.startUs != kNoTime ? cut_.startUs : 0;
        return end != kNoTime && end > start ? (end - start) / 1e6 : 0;
    }
    bool Seekable() const override {
        return format_->pb != nullptr && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    }
    // The cut holds after a seek too: Next passes over the pictures before
    // its start, so a sought run's frames are the cut's.
    bool Seek(int64_t time) override {
        if (!Seekable() || av_seek_frame(format_, stream_, time, AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        avcodec_flush_buffers(decoder_);
        draining_ = false;
        awaitKey_ = flagsKeys_;
        return true;
    }
    bool Shape(int *width, int *height, AVRational *aspect) const override {
        *width = width_;
        *height = height_;
        *aspect = aspect_;
        return width_ > 0 && height_ > 0;
    }
    bool Time(int64_t *time, int *num, int *den) const override {
        const AVRational base = format_->streams[stream_]->time_base;
        *time = time_;
        *num = base.num;
        *den = base.den;
        return time_ != AV_NOPTS_VALUE && base.num > 0 && base.den > 0;
    }

private:
    // A picture's time from the input's start; kNoTime for none.
    int64_t Microseconds(int64_t time) const {
        if (time == AV_NOPTS_VALUE) {
            return kNoTime;
        }
        return av_rescale_q(time, format_->streams[stream_]->time_base, AV_TIME_BASE_Q) - origin_;
    }

    AVFormatContext *format_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    InputCut cut_;
    int64_t origin_ = 0;  // the input's start, in microseconds
    int turn_ = 0;        // clockwise degrees that show the pictures upright
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int stream_ = -1;
    double rate_ = 0;
    int width_ = 0, height_ = 0;
    AVRational aspect_{0, 1};
    int64_t time_ = AV_NOPTS_VALUE;
    bool draining_ = false;
    bool awaitKey_ = false;   // sought: the decoding begins at a key frame
    bool flagsKeys_ = false;  // the input marks its key frames (so a seek may wait for one)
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

bool IsYuvFormat(SourceFormat f) {
    return f == SourceFormat::Yuy2 || f == SourceFormat::Uyvy || f == SourceFormat::Cyuv || f == SourceFormat::Yv12 ||
           f == SourceFormat::Qciy;
}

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

PictureSource *OpenFile(const std::string &path, const std::string &format, const InputCut &cut, bool autorotate,
                        std::string *error, int decoderThreads) {
    auto *source = new FileSource;
    if (!source->Open(path, format, cut, autorotate, decoderThreads, error)) {
        delete source;
        return nullptr;
    }
    return source;
}

SourceFormat SourceFor(int pixels) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixels));
    if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        return SourceFormat::Bgr24;
    }
    if ((d->flags & AV_PIX_FMT_FLAG_PAL) != 0) {
        return SourceFormat::Pal8;
    }
    // 4:2:2, planar or packed: YUY2 keeps every chroma row.
    if (d->nb_components >= 3 && d->log2_chroma_w == 1 && d->log2_chroma_h == 0) {
        return SourceFormat::Yuy2;
    }
    return SourceFormat::Yv12;
}

FrameBuilder::FrameBuilder(SourceFormat format, int width, int height)
    : format_(format), width_(width), height_(height) {}

FrameBuilder::~FrameBuilder() {
    sws_freeContext(scaler_);
    av_frame_free(&limited_);
}

namespace {

// The JPEG pixel formats are their plain twins in full range.
AVPixelFormat PlainFormat(AVPixelFormat format, int *range) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: *range = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *range = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *range = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *range = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *range = 1; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

bool IsYuv(AVPixelFormat format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) == 0 && d->nb_components >= 3;
}

// A scaler whose ranges are set before it is initialised: set afterwards, a
// context between two formats of one family keeps its plain copy and
// ignores them.
SwsContext *MakeScaler(int fromWidth, int fromHeight, AVPixelFormat from, int fromRange, int toWidth, int toHeight,
                       AVPixelFormat to, int toRange, int flags) {
    SwsContext *s = sws_alloc_context();
    if (s == nullptr) {
        return nullptr;
    }
    av_opt_set_int(s, "srcw", fromWidth, 0);
    av_opt_set_int(s, "srch", fromHeight, 0);
    av_opt_set_int(s, "src_format", from, 0);
    av_opt_set_int(s, "src_range", fromRange, 0);
    av_opt_set_int(s, "dstw", toWidth, 0);
    av_opt_set_int(s, "dsth", toHeight, 0);
    av_opt_set_int(s, "dst_format", to, 0);
    av_opt_set_int(s, "dst_range", toRange, 0);
    av_opt_set_int(s, "sws_flags", flags, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        sws_freeContext(s);
        return nullptr;
    }
    return s;
}

// A 4:2:0 picture's planes read from the last row up: each plane's pointer
// at its last row, its stride negated.
void Flipped(const AVFrame *from, const uint8_t *data[4], int linesize[4]) {
    for (int p = 0; p < 4; ++p) {
        data[p] = from->data[p];
        linesize[p] = from->linesize[p];
        if (p < 3) {
            const int rows = p == 0 ? from->height : (from->height + 1) / 2;
            data[p] += static_cast<ptrdiff_t>(rows - 1) * from->linesize[p];
            linesize[p] = -from->linesize[p];
        }
    }
}

} // namespace

// One swscale pass from the picture to `to` in `toRange` at the run's size. A
// YUV picture goes to RGB through its own matrix (BT.601 unless it names
// another), to YUV without a change of matrix, as ffmpeg does.
void FrameBuilder::Convert(const AVFrame *from, AVPixelFormat to, int toRange, uint8_t *const planes[4],
                           const int strides[4]) {
    int fromRange = from->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const AVPixelFormat fromFormat = PlainFormat(static_cast<AVPixelFormat>(from->format), &fromRange);
    const int space = from->colorspace;
    if (scaler_ == nullptr || from->width != fromWidth_ || from->height != fromHeight_ || fromFormat != fromFormat_ ||
        fromRange != fromRange_ || space != fromSpace_) {
        sws_freeContext(scaler_);
        // Bicubic, as ffmpeg scales by default; RGB to YUV rounded
        // accurately, without which it comes out up to a step low. YUV to RGB
        // takes swscale's table path, eight times as fast as its accurate
        // rounding and no worse beside ffmpeg's own (quality_test.cpp); so
        // does YUV to YUV, a third faster at 1280x720 and the coded PSNR no
        // lower (docs/measurements.md).
        const int rounding = IsYuv(to) && !IsYuv(fromFormat) ? SWS_ACCURATE_RND : 0;
        scaler_ = MakeScaler(from->width, from->height, fromFormat, fromRange, width_, height_, to, toRange,
                             SWS_BICUBIC | rounding);
        if (scaler_ != nullptr && IsYuv(fromFormat) && !IsYuv(to) && space != AVCOL_SPC_UNSPECIFIED) {
            int *inverse = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0,
                saturation = 0;
            sws_getColorspaceDetails(scaler_, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation);
            sws_setColorspaceDetails(scaler_, sws_getCoefficients(space), srcRange, table, dstRange, brightness,
                                     contrast, saturation);
        }
        fromWidth_ = from->width;
        fromHeight_ = from->height;
        fromFormat_ = fromFormat;
        fromRange_ = fromRange;
        fromSpace_ = space;
    }
    if (scaler_ != nullptr) {
        sws_scale(scaler_, from->data, from->linesize, 0, from->height, planes, strides);
    }
}

// A YUV source frame in `to`'s layout and full range. The picture becomes
// limited range first, as ffmpeg makes it for its own encoder (skipped when
// it already is that picture), and is then widened (sample_map.h): the
// modules' own conversion back to limited range is that widening's exact
// inverse, so the encoder gets those very samples, where one conversion
// straight to full range would round them twice. `flip` (4:2:0 only): the
// frame's rows bottom first.
void FrameBuilder::ConvertYuv(const AVFrame *from, AVPixelFormat to, uint8_t *const planes[4], const int strides[4],
                              bool flip) {
    const AVFrame *limited = from;
    if (from->format != to || from->color_range == AVCOL_RANGE_JPEG || from->width != width_ ||
        from->height != height_) {
        if (limited_ == nullptr) {
            limited_ = av_frame_alloc();
            limited_->format = to;
            limited_->width = width_;
            limited_->height = height_;
            if (av_frame_get_buffer(limited_, 0) < 0) {
                av_frame_free(&limited_);
                return;
            }
        }
        Convert(from, to, 0, limited_->data, limited_->linesize);
        limited = limited_;
    }
    const uint8_t *data[4];
    int linesize[4];
    if (flip) {
        Flipped(limited, data, linesize);
    } else {
        std::copy(limited->data, limited->data + 4, data);
        std::copy(limited->linesize, limited->linesize + 4, linesize);
    }
    using sample_map::kWidenChroma;
    using sample_map::kWidenLuma;
    const size_t w = static_cast<size_t>(width_);
    if (to == AV_PIX_FMT_YUV420P) {
        sample_map::Plane(data[0], linesize[0], planes[0], strides[0], w, height_, kWidenLuma, kWidenLuma);
        sample_map::Plane(data[1], linesize[1], planes[1], strides[1], w / 2, height_ / 2, kWidenChroma, kWidenChroma);
        sample_map::Plane(data[2], linesize[2], planes[2], strides[2], w / 2, height_ / 2, kWidenChroma, kWidenChroma);
    } else if (to == AV_PIX_FMT_YUYV422) {
        sample_map::Plane(data[0], linesize[0], planes[0], strides[0], 2 * w, height_, kWidenLuma, kWidenChroma);
    } else {
        sample_map::Plane(data[0], linesize[0], planes[0], strides[0], 2 * w, height_, kWidenChroma, kWidenLuma);
    }
}

void FrameBuilder::Build(const Picture &picture, SourceFrame &frame) {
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
    // Only the packed palettised formats OR their indices into the bytes;
    // every other format writes each byte.
    if (palettised) {
        frame.bits.assign(header->biSizeImage, 0);
    } else {
        frame.bits.resize(header->biSizeImage);
    }
    uint8_t *out = frame.bits.data();
    const AVFrame *from = picture.frame;

    // The RGB and palettised formats start from 24-bit BGR, but for a
    // palettised picture that keeps its own palette.
    const bool ownPalette =
        format_ == SourceFormat::Pal8 && from->format == AV_PIX_FMT_PAL8 && from->width == w && from->height == h;
    const uint8_t *bgr = out;
    if (format_ != SourceFormat::Bgr24 && !IsYuvFormat(format_) && !ownPalette) {
        bgr_.resize(pixels * 3);
        bgr = bgr_.data();
        uint8_t *const planes[4] = {bgr_.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {3 * w, 0, 0, 0};
        Convert(from, AV_PIX_FMT_BGR24, 0, planes, strides);
    }

    switch (format_) {
    case SourceFormat::Bgr24: {
        header->biCompression = BI_RGB;
        uint8_t *const planes[4] = {out, nullptr, nullptr, nullptr};
        const int strides[4] = {3 * w, 0, 0, 0};
        Convert(from, AV_PIX_FMT_BGR24, 0, planes, strides);
        break;
    }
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
        if (ownPalette) {
            // A palettised picture at the run's size keeps its own palette
            // and indices: libavutil's entries are 0xAARRGGBB words, an
            // RGBQUAD blue, green, red and a byte the library does not read.
            header->biClrUsed = 256;
            uint8_t *table = frame.headerBytes.data() + sizeof(BITMAPINFOHEADER);
            const uint32_t *palette = reinterpret_cast<const uint32_t *>(from->data[1]);
            for (int k = 0; k < 256; ++k) {
                table[4 * k] = static_cast<uint8_t>(palette[k]);
                table[4 * k + 1] = static_cast<uint8_t>(palette[k] >> 8);
                table[4 * k + 2] = static_cast<uint8_t>(palette[k] >> 16);
                table[4 * k + 3] = 0;
            }
            for (int y = 0; y < h; ++y) {
                std::memcpy(out + static_cast<size_t>(y) * w, from->data[0] + static_cast<ptrdiff_t>(y) * from->linesize[0],
                            static_cast<size_t>(w));
            }
            break;
        }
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
    case SourceFormat::Yuy2:
    case SourceFormat::Uyvy:
    case SourceFormat::Cyuv: {
        // cyuv has UYVY's byte order.
        const bool yuy2 = format_ == SourceFormat::Yuy2;
        header->biCompression = yuy2 ? QELENC_SOURCE_YUY2
                                     : (format_ == SourceFormat::Uyvy ? QELENC_SOURCE_UYVY : QELENC_SOURCE_CYUV);
        uint8_t *const planes[4] = {out, nullptr, nullptr, nullptr};
        const int strides[4] = {2 * w, 0, 0, 0};
        ConvertYuv(from, yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422, planes, strides, false);
        break;
    }
    case SourceFormat::Qciy: {
        // Y, U, V, each top row first.
        header->biCompression = QELENC_SOURCE_QCIY;
        uint8_t *const planes[4] = {out, out + pixels, out + pixels + pixels / 4, nullptr};
        const int strides[4] = {w, w / 2, w / 2, 0};
        ConvertYuv(from, AV_PIX_FMT_YUV420P, planes, strides, false);
        break;
    }
    case SourceFormat::Yv12: {
        // Y, then V, then U, each plane bottom row first (the picture is
        // read from its last row up); a biXPelsPerMeter of 2 puts no gap
        // between the planes.
        header->biCompression = QELENC_SOURCE_YV12;
        header->biXPelsPerMeter = 2;
        uint8_t *const planes[4] = {out, out + pixels + pixels / 4, out + pixels, nullptr};
        const int strides[4] = {w, w / 2, w / 2, 0};
        ConvertYuv(from, AV_PIX_FMT_YUV420P, planes, strides, true);
        break;
    }
    }
}

std::vector<uint8_t> FrameBuilder::PreviewPicture(const SourceFrame &frame) const {
    const int w = width_ / 2, h = height_ / 2;
    const size_t rowBytes = static_cast<size_t>(3) * w;
    // Palettised sources below 6 bits get only the rows that fit. The
    // preview keeps the row order of the planes, which hold every format
    // upright (YV12's reversed rows included), so its first row is the top.
    const size_t available = std::min(frame.bits.size(), rowBytes * h) / rowBytes;
    std::vector<uint8_t> picture(rowBytes * h, 0);
    std::memcpy(picture.data(), frame.bits.data(), available * rowBytes);
    return picture;
}

} // namespace qelenc_tool
