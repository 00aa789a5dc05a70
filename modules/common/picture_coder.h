// One H.263 picture sequence coded by libavcodec at a quantiser chosen per
// picture, shared by the reference codec modules. The library's frame
// buffers hold full-range BT.601; an H.263 stream cannot say so, and every
// decoder reads it as limited range, so each picture is brought to limited
// range (sample_map.h) before it is coded.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec_options.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace modules {

struct FreeFrame {
    void operator()(AVFrame *frame) const;
};
// One reference to a picture's frame.
using FrameRef = std::unique_ptr<AVFrame, FreeFrame>;

struct FrameBuffers;

// Limited-range copies of the library's pictures, in frames that encoders
// may keep a reference to: a frame is filled again only once nobody holds
// it, and another is made while every one is held.
class LimitedPictures {
public:
    LimitedPictures() = default;
    LimitedPictures(const LimitedPictures &) = delete;
    LimitedPictures &operator=(const LimitedPictures &) = delete;
    ~LimitedPictures();

    // The picture of `planes`, laid out as `layout`'s frame buffers, in
    // limited range; null when out of memory.
    FrameRef Convert(const PlaneSet &planes, const FrameBuffers &layout);

private:
    AVFrame *FreeFrameToFill(const FrameBuffers &layout);

    std::vector<AVFrame *> frames_;
};

class PictureCoder {
public:
    PictureCoder() = default;
    PictureCoder(const PictureCoder &) = delete;
    PictureCoder &operator=(const PictureCoder &) = delete;
    ~PictureCoder();

    // "h263" or "h263p" with `options` (which must outlive the coder); false
    // when libavcodec lacks the encoder or refuses the size or an option,
    // with `error` set for an option.
    bool Open(bool plus, int width, int height, const CodecOptions &options, std::string *error);
    void Close();
    bool IsOpen() const { return context_ != nullptr; }

    // Codes `picture` (a limited-range frame of the coder's size),
    // appending its bytes to `out`. A key picture starts the coder afresh,
    // so that passes repeated over one frame (always key frames) leave the
    // state of the last one. The timestamp moves on by `advance` frames (at
    // least one).
    bool Code(const AVFrame *picture, int quantiser, bool key, int64_t advance, std::vector<uint8_t> *out);

private:
    bool Reopen(std::string *error);

    const AVCodec *codec_ = nullptr;
    const CodecOptions *options_ = nullptr;
    AVCodecContext *context_ = nullptr;
    AVFrame *sending_ = nullptr;  // the picture with this coder's type, quality and timestamp
    AVPacket *packet_ = nullptr;
    int width_ = 0, height_ = 0;
    int64_t nextPts_ = 0;
};

// FNV-1a over a picture's samples; never 0.
uint64_t HashPicture(const PlaneSet &planes, int width, int height, int lumaStride, int chromaStride);

// A module's two frame buffers, rows padded by lumaPad and chromaPad bytes,
// and the watch on planesB by which frame pairing's held pictures are found.
struct FrameBuffers {
    int width = 0, height = 0, lumaStride = 0, chromaStride = 0;
    std::vector<uint8_t> bytesA, bytesB;
    PlaneSet a{}, b{};
    uint64_t heldSeen = 0;  // the hash of planesB holding no picture

    // Allocates both buffers for the block's size and fills its plane sets;
    // false for a size that is not a positive multiple of 16.
    bool Supply(CodecParams *params, int lumaPad, int chromaPad);
    // Under frame pairing, whether planesB holds a picture that came after
    // the last one was coded.
    bool NewHeldPicture(const CodecParams &params) const;
    // Marks `held` (the plane set the held pictures come in) as holding no
    // picture, once its picture is coded: a held picture equal to the last
    // one is then still seen as new.
    void ForgetHeldPicture(const PlaneSet &held) const;
};

} // namespace modules
