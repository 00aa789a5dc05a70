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
}

struct SwsContext;

namespace qelenc_tool {

enum class SourceFormat { Bgr24, Rgb555, Rgb565, Pal8, Pal6, Pal4, Yuy2, Uyvy, Cyuv, Yv12, Qciy };

// By the names of --source; false for an unknown name.
bool ParseSourceFormat(const std::string &name, SourceFormat *format);
const char *SourceFormatName(SourceFormat format);

// Pictures as 24-bit BGR, top row first, at the chosen size.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // False at the end of the input.
    virtual bool Next(std::vector<uint8_t> &bgr) = 0;
    // Frames per second of the input, 0 when unknown.
    virtual double FrameRate() const = 0;
    // The time of the picture Next gave last, in units of num / den
    // seconds; false when the input carries none (the pattern).
    virtual bool Time(int64_t *time, int *num, int *den) const {
        (void)time, (void)num, (void)den;
        return false;
    }
};

// The built-in moving test pattern.
PictureSource *OpenPattern(int width, int height);

// Any input that libavformat opens; null with a message in `error`.
PictureSource *OpenFile(const std::string &path, int width, int height, std::string *error);

// One source frame in the library's layout: the header (with the colour
// table behind it for palettised formats) and the bits.
struct SourceFrame {
    std::vector<uint8_t> headerBytes;  // BITMAPINFOHEADER, then RGBQUADs
    std::vector<uint8_t> bits;
    BITMAPINFOHEADER *header() { return reinterpret_cast<BITMAPINFOHEADER *>(headerBytes.data()); }
};

// Lays out the top-down BGR picture so that the encoded picture comes out
// upright: rows in memory order for every format but YV12, whose rows the
// library takes in reverse.
class FrameBuilder {
public:
    FrameBuilder(SourceFormat format, int width, int height);
    ~FrameBuilder();
    void Build(const std::vector<uint8_t> &bgr, SourceFrame &frame);

    // The library's half-size BGR preview over the start of the bits, as a
    // top-down picture.
    std::vector<uint8_t> PreviewPicture(const SourceFrame &frame) const;

private:
    SourceFormat format_;
    int width_, height_;
    ::SwsContext *toYuv_ = nullptr;
};

} // namespace qelenc_tool
