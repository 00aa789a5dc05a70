// EN263_32.DLL: a reference H.263 codec module over libavcodec's encoders,
// "h263" for 128x96, 176x144 and 352x288, "h263p" for every other size.
//
// The contract it keeps (see include/qelenc/codec_module.h and README.md):
//   ENC_Init   opens the encoder for the block's size, allocates two frame
//              buffers with padded rows (luma width + 32, chroma width/2 + 16)
//              and fills both plane sets; returns 0, or
//              -1 no H.263 encoder in libavcodec, -2 the encoder refused the
//              size, -3 out of memory.
//   ENC_Frame  codes the picture of planesA (under frame pairing first the
//              held picture of planesB, when it holds one not yet coded) at
//              the block's quantiser, as a key frame when the step argument
//              is 0; returns the bytes written, or 0xFFFF, writing nothing,
//              when the frame would not fit in 65534 bytes or the encoder
//              failed.
//   ENC_Finish closes the encoder and frees the buffers.
// The option words (optionA..optionD, optionEx) are not used.
#include <qelenc/codec_module.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdlib>
#include <cstring>
#include <vector>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kLargestFrame = 65534;
constexpr uint16_t kFailed = 0xFFFF;

struct FrameBuffer {
    std::vector<uint8_t> bytes;
    PlaneSet planes{};
};

struct Encoder {
    const AVCodec *codec = nullptr;
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int width = 0;
    int height = 0;
    int64_t nextPts = 0;
    FrameBuffer bufferA;
    FrameBuffer bufferB;
    // The picture of planesB as last seen: a held frame is a new picture
    // there, coded once, in front of the frame that follows it.
    uint64_t heldSeen = 0;
    std::vector<uint8_t> scratch;
};

Encoder encoder;

void CloseContext() {
    avcodec_free_context(&encoder.context);
}

// A fresh encoder: every key frame starts one, so that repeated passes over
// one frame (all of them key frames) leave the state of the last.
bool OpenContext() {
    CloseContext();
    AVCodecContext *c = avcodec_alloc_context3(encoder.codec);
    if (c == nullptr) {
        return false;
    }
    c->width = encoder.width;
    c->height = encoder.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1001, 30000};
    c->framerate = AVRational{30000, 1001};
    c->gop_size = 600;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 8;
    if (avcodec_open2(c, encoder.codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return false;
    }
    encoder.context = c;
    encoder.nextPts = 0;
    return true;
}

bool Allocate(FrameBuffer &buffer, int width, int height) {
    const size_t luma = static_cast<size_t>(width + 32) * height;
    const size_t chroma = static_cast<size_t>(width / 2 + 16) * (height / 2);
    buffer.bytes.assign(luma + 2 * chroma, 0);
    buffer.planes.y = buffer.bytes.data();
    buffer.planes.u = buffer.planes.y + luma;
    buffer.planes.v = buffer.planes.u + chroma;
    return true;
}

uint64_t HashPicture(const PlaneSet &planes) {
    uint64_t hash = 1469598103934665603ull;
    auto rows = [&](const uint8_t *plane, int count, int bytes, int stride) {
        for (int r = 0; r < count; ++r) {
            const uint8_t *row = plane + static_cast<size_t>(r) * stride;
            for (int c = 0; c < bytes; ++c) {
                hash = (hash ^ row[c]) * 1099511628211ull;
            }
        }
    };
    rows(planes.y, encoder.height, encoder.width, encoder.width + 32);
    rows(planes.u, encoder.height / 2, encoder.width / 2, encoder.width / 2 + 16);
    rows(planes.v, encoder.height / 2, encoder.width / 2, encoder.width / 2 + 16);
    return hash | 1;  // never 0, which means "none"
}

// Codes one picture, appending its bytes to scratch; false on an encoder error.
bool Code(const PlaneSet &planes, int quantiser, bool key, int64_t advance) {
    AVFrame *f = encoder.frame;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = encoder.width;
    f->height = encoder.height;
    f->data[0] = planes.y;
    f->data[1] = planes.u;
    f->data[2] = planes.v;
    f->linesize[0] = encoder.width + 32;
    f->linesize[1] = encoder.width / 2 + 16;
    f->linesize[2] = encoder.width / 2 + 16;
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->quality = FF_QP2LAMBDA * (quantiser < 1 ? 1 : (quantiser > 31 ? 31 : quantiser));
    f->pts = encoder.nextPts;
    encoder.nextPts += advance < 1 ? 1 : advance;
    if (avcodec_send_frame(encoder.context, f) < 0) {
        return false;
    }
    for (;;) {
        int ret = avcodec_receive_packet(encoder.context, encoder.packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret < 0) {
            return false;
        }
        encoder.scratch.insert(encoder.scratch.end(), encoder.packet->data, encoder.packet->data + encoder.packet->size);
        av_packet_unref(encoder.packet);
    }
}

void Release() {
    CloseContext();
    av_frame_free(&encoder.frame);
    av_packet_free(&encoder.packet);
    encoder = Encoder{};
}

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    Release();
    encoder.width = params->width;
    encoder.height = params->height;
    if (encoder.width <= 0 || encoder.height <= 0 || encoder.width % 16 != 0 || encoder.height % 16 != 0) {
        return -2;
    }
    const bool standardSize = params->sizeClass <= 2;
    encoder.codec = avcodec_find_encoder(standardSize ? AV_CODEC_ID_H263 : AV_CODEC_ID_H263P);
    if (encoder.codec == nullptr) {
        return -1;
    }
    encoder.frame = av_frame_alloc();
    encoder.packet = av_packet_alloc();
    if (encoder.frame == nullptr || encoder.packet == nullptr) {
        Release();
        return -3;
    }
    if (!OpenContext()) {
        Release();
        return -2;
    }
    Allocate(encoder.bufferA, encoder.width, encoder.height);
    Allocate(encoder.bufferB, encoder.width, encoder.height);
    *params->planesA = encoder.bufferA.planes;
    *params->planesB = encoder.bufferB.planes;
    encoder.heldSeen = HashPicture(encoder.bufferB.planes);
    encoder.scratch.reserve(kLargestFrame + 1);
    return 0;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    if (encoder.context == nullptr) {
        return kFailed;
    }
    encoder.scratch.clear();
    const int quantiser = params->quantiser;
    uint64_t held = 0;
    if (params->framePairing != 0 && params->planesB != nullptr) {
        held = HashPicture(*params->planesB);
        if (held != encoder.heldSeen) {
            const int16_t heldStep = static_cast<int16_t>(params->heldStep);
            if (!Code(*params->planesB, quantiser, false, heldStep)) {
                return kFailed;
            }
        }
    }
    const bool key = frameStep == 0;
    if (key && !OpenContext()) {
        return kFailed;
    }
    if (!Code(*params->planesA, quantiser, key, frameStep)) {
        return kFailed;
    }
    if (encoder.scratch.size() > static_cast<size_t>(kLargestFrame)) {
        return kFailed;
    }
    std::memcpy(outputBuffer, encoder.scratch.data(), encoder.scratch.size());
    if (held != 0) {
        encoder.heldSeen = held;
    }
    return static_cast<uint16_t>(encoder.scratch.size());
}

MODULE_EXPORT void ENC_Finish() { Release(); }
