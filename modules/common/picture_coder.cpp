#include "picture_coder.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "sample_map.h"

namespace modules {

void FreeFrame::operator()(AVFrame *frame) const { av_frame_free(&frame); }

LimitedPictures::~LimitedPictures() {
    for (AVFrame *&f : frames_) {
        av_frame_free(&f);
    }
}

AVFrame *LimitedPictures::FreeFrameToFill(const FrameBuffers &layout) {
    for (AVFrame *f : frames_) {
        if (av_frame_is_writable(f)) {
            return f;
        }
    }
    AVFrame *f = av_frame_alloc();
    if (f == nullptr) {
        return nullptr;
    }
    f->format = AV_PIX_FMT_YUV420P;
    f->width = layout.width;
    f->height = layout.height;
    f->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    frames_.push_back(f);
    return f;
}

FrameRef LimitedPictures::Convert(const PlaneSet &planes, const FrameBuffers &layout) {
    AVFrame *f = FreeFrameToFill(layout);
    if (f == nullptr) {
        return nullptr;
    }
    using sample_map::kLimitChroma;
    using sample_map::kLimitLuma;
    const int w = layout.width, h = layout.height;
    sample_map::Plane(planes.y, layout.lumaStride, f->data[0], f->linesize[0], w, h, kLimitLuma, kLimitLuma);
    sample_map::Plane(planes.u, layout.chromaStride, f->data[1], f->linesize[1], w / 2, h / 2, kLimitChroma,
                      kLimitChroma);
    sample_map::Plane(planes.v, layout.chromaStride, f->data[2], f->linesize[2], w / 2, h / 2, kLimitChroma,
                      kLimitChroma);
    return FrameRef(av_frame_clone(f));
}

PictureCoder::~PictureCoder() { Close(); }

bool PictureCoder::Open(bool plus, int width, int height, const CodecOptions &options, std::string *error) {
    Close();
#if defined(_WIN32)
    // The Windows module carries its own libav*, whose log no host can reach:
    // the encoder's warnings (clipped coefficients) stay out of the host's
    // console, errors still show. On Linux the host's libav* is this one.
    av_log_set_level(AV_LOG_ERROR);
#endif
    codec_ = avcodec_find_encoder(plus ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263);
    options_ = &options;
    width_ = width;
    height_ = height;
    sending_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || sending_ == nullptr || packet_ == nullptr || !Reopen(error)) {
        Close();
        return false;
    }
    return true;
}

void PictureCoder::Close() {
    avcodec_free_context(&context_);
    av_frame_free(&sending_);
    av_packet_free(&packet_);
    codec_ = nullptr;
}

bool PictureCoder::Reopen(std::string *error) {
    avcodec_free_context(&context_);
    AVCodecContext *c = avcodec_alloc_context3(codec_);
    if (c == nullptr) {
        return false;
    }
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->time_base = AVRational{1001, 30000};
    c->framerate = AVRational{30000, 1001};
    // The library asks for every key frame, and the coder opens afresh for
    // each: libavcodec's own interval must never add one. It caps the
    // interval at 600 frames unless compliance is experimental, which
    // changes nothing else of a baseline H.263 stream.
    c->gop_size = INT_MAX;
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 8;
    if (!options_->ApplyTo(c, error) || avcodec_open2(c, codec_, nullptr) < 0) {
        avcodec_free_context(&c);
        return false;
    }
    context_ = c;
    nextPts_ = 0;
    return true;
}

bool PictureCoder::Code(const AVFrame *picture, int quantiser, bool key, int64_t advance,
                        std::vector<uint8_t> *out) {
    // Options were checked when the coder opened.
    std::string unused;
    if (key && !Reopen(&unused)) {
        return false;
    }
    if (context_ == nullptr || av_frame_ref(sending_, picture) < 0) {
        return false;
    }
    sending_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    sending_->quality = FF_QP2LAMBDA * (quantiser < 1 ? 1 : (quantiser > 31 ? 31 : quantiser));
    sending_->pts = nextPts_;
    nextPts_ += advance < 1 ? 1 : advance;
    const int sent = avcodec_send_frame(context_, sending_);
    av_frame_unref(sending_);
    if (sent < 0) {
        return false;
    }
    for (;;) {
        const int ret = avcodec_receive_packet(context_, packet_);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret < 0) {
            return false;
        }
        out->insert(out->end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
    }
}

namespace {

// Calls `row(bytes, count)` for each row of the picture area of `planes`:
// luma, then U, then V.
template <typename Row>
void ForEachPictureRow(const PlaneSet &planes, int width, int height, int lumaStride, int chromaStride, Row row) {
    auto rows = [&](uint8_t *plane, int count, int bytes, int stride) {
        for (int r = 0; r < count; ++r) {
            row(plane + static_cast<size_t>(r) * stride, bytes);
        }
    };
    rows(planes.y, height, width, lumaStride);
    rows(planes.u, height / 2, width / 2, chromaStride);
    rows(planes.v, height / 2, width / 2, chromaStride);
}

// Fills the picture area with a fixed pseudo-random sequence: a picture the
// library converts there overwrites every byte of it, so the area still
// holding it means that no picture came, whatever the pictures look like.
void FillWithSentinel(const PlaneSet &planes, int width, int height, int lumaStride, int chromaStride) {
    uint32_t state = 0x9E3779B9u;
    ForEachPictureRow(planes, width, height, lumaStride, chromaStride, [&](uint8_t *row, int bytes) {
        for (int c = 0; c < bytes; ++c) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[c] = static_cast<uint8_t>(state >> 24);
        }
    });
}

} // namespace

uint64_t HashPicture(const PlaneSet &planes, int width, int height, int lumaStride, int chromaStride) {
    uint64_t hash = 1469598103934665603ull;
    ForEachPictureRow(planes, width, height, lumaStride, chromaStride, [&](const uint8_t *row, int bytes) {
        for (int c = 0; c < bytes; ++c) {
            hash = (hash ^ row[c]) * 1099511628211ull;
        }
    });
    return hash | 1;
}

namespace {

void Allocate(std::vector<uint8_t> &bytes, PlaneSet &planes, const FrameBuffers &f) {
    const size_t luma = static_cast<size_t>(f.lumaStride) * f.height;
    const size_t chroma = static_cast<size_t>(f.chromaStride) * (f.height / 2);
    bytes.assign(luma + 2 * chroma, 0);
    planes.y = bytes.data();
    planes.u = planes.y + luma;
    planes.v = planes.u + chroma;
}

} // namespace

bool FrameBuffers::Supply(CodecParams *params, int lumaPad, int chromaPad) {
    width = params->width;
    height = params->height;
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0) {
        return false;
    }
    lumaStride = width + lumaPad;
    chromaStride = width / 2 + chromaPad;
    Allocate(bytesA, a, *this);
    Allocate(bytesB, b, *this);
    *params->planesA = a;
    *params->planesB = b;
    // The fill depends on the size alone: its hash stands for the run.
    ForgetHeldPicture(b);
    heldSeen = HashPicture(b, width, height, lumaStride, chromaStride);
    return true;
}

void FrameBuffers::ForgetHeldPicture(const PlaneSet &held) const {
    FillWithSentinel(held, width, height, lumaStride, chromaStride);
}

bool FrameBuffers::NewHeldPicture(const CodecParams &params) const {
    return params.framePairing != 0 && params.planesB != nullptr &&
           HashPicture(*params.planesB, width, height, lumaStride, chromaStride) != heldSeen;
}

} // namespace modules
