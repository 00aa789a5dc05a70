// Where the host's pictures come from (a file libavformat opens, or the
// built-in moving pattern) and how they become source frames in each format
// the library takes.
#pragma once

#include <qelenc/encoder.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct SwsContext;

namespace qelenc_tool {

// "-" names stdin as the input and stdout as the output, as in ffmpeg.
constexpr const char *kStandardStream = "-";

// The part of an input to code, in microseconds from the input's start: its
// pictures from `startUs` up to (not including) `endUs`.
constexpr int64_t kNoTime = INT64_MIN;
struct InputCut {
    int64_t startUs = kNoTime, endUs = kNoTime;
};

enum class SourceFormat { Bgr24, Rgb555, Rgb565, Pal8, Pal6, Pal4, Yuy2, Uyvy, Cyuv, Yv12, Qciy };

// By the names of --source; false for an unknown name.
bool ParseSourceFormat(const std::string &name, SourceFormat *format);
const char *SourceFormatName(SourceFormat format);

// One picture as its source delivered it: a decoded frame in the decoder's
// own size and pixel format, or the pattern's 24-bit BGR picture. A copy
// shares the frame's buffers (a reference, as libavutil counts them); a
// moved-from picture holds an empty frame.
struct Picture {
    Picture() : frame(av_frame_alloc()) {}
    ~Picture() { av_frame_free(&frame); }
    Picture(const Picture &other) : Picture() { av_frame_ref(frame, other.frame); }
    Picture(Picture &&other) noexcept : Picture() { av_frame_move_ref(frame, other.frame); }
    Picture &operator=(const Picture &other) {
        if (this != &other) {
            av_frame_unref(frame);
            av_frame_ref(frame, other.frame);
        }
        return *this;
    }
    Picture &operator=(Picture &&other) noexcept {
        if (this != &other) {
            av_frame_unref(frame);
            av_frame_move_ref(frame, other.frame);
        }
        return *this;
    }
    AVFrame *frame;
};

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // False at the end of the input.
    virtual bool Next(Picture &picture) = 0;
    // Frames per second of the input, 0 when unknown.
    virtual double FrameRate() const = 0;
    // The pictures' size and sample aspect ratio (0/1: unknown); false when
    // the source has no size of its own (the pattern, made at any size).
    virtual bool Shape(int *width, int *height, AVRational *aspect) const {
        (void)width, (void)height, (void)aspect;
        return false;
    }
    // The pixel format of its pictures (an AVPixelFormat).
    virtual int PixelFormat() const { return AV_PIX_FMT_BGR24; }
    // The codec of the input's sound, empty when it has none.
    virtual std::string SoundCodec() const { return ""; }
    // Seconds of pictures it will deliver from its start (the cut's
    // length, within the input's as its container tells it), 0 when unknown.
    virtual double Duration() const { return 0; }
    // The time of the picture Next gave last, in units of num / den
    // seconds; false when the input carries none (the pattern).
    virtual bool Time(int64_t *time, int *num, int *den) const {
        (void)time, (void)num, (void)den;
        return false;
    }
    // Whether Seek can go back and forth in the input (a file, not a pipe).
    virtual bool Seekable() const { return false; }
    // Goes to the last key frame at or before `time` (in Time's units); the
    // next picture is decoded from there, though never one before the cut's
    // start nor at or after its end. False when the input cannot.
    virtual bool Seek(int64_t time) {
        (void)time;
        return false;
    }
    // Passes over `count` pictures; false when the input ends first.
    virtual bool Skip(long count) {
        Picture picture;
        for (long i = 0; i < count; ++i) {
            if (!Next(picture)) {
                return false;
            }
        }
        return true;
    }
};

// The built-in moving test pattern.
PictureSource *OpenPattern(int width, int height);

// Any input that libavformat opens (by the demuxer `format` names, when one
// is named), its pictures as decoded (FrameBuilder scales them), those of
// `cut` alone, and with `autorotate` turned as its display matrix asks; null
// with a message in `error`. `decoderThreads`: the decoder's own threads, 0
// for as many as libavcodec chooses (the cores).
PictureSource *OpenFile(const std::string &path, const std::string &format, const InputCut &cut, bool autorotate,
                        std::string *error, int decoderThreads = 0);

// The source format that carries pictures of `pixels` (an AVPixelFormat)
// with the least conversion: yv12 for 4:2:0 and other YUV, yuy2 for 4:2:2,
// pal8 for palettised pictures, bgr24 for RGB.
SourceFormat SourceFor(int pixels);

// One source frame in the library's layout: the header (with the colour
// table behind it for palettised formats) and the bits.
struct SourceFrame {
    std::vector<uint8_t> headerBytes;  // BITMAPINFOHEADER, then RGBQUADs
    std::vector<uint8_t> bits;
    BITMAPINFOHEADER *header() { return reinterpret_cast<BITMAPINFOHEADER *>(headerBytes.data()); }
};

// Lays out a picture, scaled to the run's size, so that the encoded picture
// comes out upright: rows in memory order for every format but YV12, whose
// rows the library takes in reverse. RGB and palettised formats are made
// from 24-bit BGR; the YUV formats from the picture's own pixel format with
// no RGB between, in the full range that the library's frame buffers hold.
class FrameBuilder {
public:
    FrameBuilder(SourceFormat format, int width, int height);
    ~FrameBuilder();
    FrameBuilder(const FrameBuilder &) = delete;
    FrameBuilder &operator=(const FrameBuilder &) = delete;
    void Build(const Picture &picture, SourceFrame &frame);

    // The library's half-size BGR preview over the start of the bits, as a
    // top-down picture.
    std::vector<uint8_t> PreviewPicture(const SourceFrame &frame) const;

private:
    void Convert(const AVFrame *from, AVPixelFormat to, int toRange, uint8_t *const planes[4], const int strides[4]);
    void ConvertYuv(const AVFrame *from, AVPixelFormat to, uint8_t *const planes[4], const int strides[4], bool flip);

    SourceFormat format_;
    int width_, height_;
    ::SwsContext *scaler_ = nullptr;  // from the picture
    AVFrame *limited_ = nullptr;      // the picture in limited range at the run's size
    // What scaler_ was made for.
    int fromWidth_ = 0, fromHeight_ = 0, fromFormat_ = -1, fromRange_ = -1, fromSpace_ = -1;
    std::vector<uint8_t> bgr_;
};

} // namespace qelenc_tool
