// One H.263 picture sequence coded by libavcodec at a quantiser chosen per
// picture, shared by the reference codec modules. The library's frame
// buffers hold full-range BT.601; an H.263 stream cannot say so, and every
// decoder reads it as limited range, so each picture is brought to limited
// range (sample_map.h) before it is coded.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace modules {

class PictureCoder {
public:
    PictureCoder() = default;
    PictureCoder(const PictureCoder &) = delete;
    PictureCoder &operator=(const PictureCoder &) = delete;
    ~PictureCoder();

    // "h263" or "h263p"; false when libavcodec lacks it or refuses the size.
    bool Open(bool plus, int width, int height);
    void Close();
    bool IsOpen() const { return context_ != nullptr; }

    // Codes the picture of `planes` (rows lumaStride and chromaStride bytes
    // apart), appending its bytes to `out`. A key picture starts the coder
    // afresh, so that passes repeated over one frame (always key frames)
    // leave the state of the last one. The timestamp moves on by `advance`
    // frames (at least one).
    bool Code(const PlaneSet &planes, int lumaStride, int chromaStride, int quantiser, bool key, int64_t advance,
              std::vector<uint8_t> *out);

private:
    bool Reopen();

    const AVCodec *codec_ = nullptr;
    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;  // the limited-range copy handed to the encoder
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
    uint64_t heldSeen = 0;

    // Allocates both buffers for the block's size and fills its plane sets;
    // false for a size that is not a positive multiple of 16.
    bool Supply(CodecParams *params, int lumaPad, int chromaPad);
    // Under frame pairing, whether planesB holds a picture not seen there
    // before; `hash` receives it (0 without pairing).
    bool NewHeldPicture(const CodecParams &params, uint64_t *hash) const;
};

} // namespace modules
