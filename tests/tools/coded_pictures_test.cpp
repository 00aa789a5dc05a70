// The library's reading of coded pictures (qelenc_read_coded_frame), the one
// reader in the tree: picture types laid out bit by bit from the H.263 and
// H.263+ syntax, start codes on byte boundaries only, and pictures from
// libavcodec's own encoders, whose packet flags say which are intra (the
// scene-change intra pictures it adds on its own included).
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <qelenc/context.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bits appended most significant first; the last byte padded with ones, so
// that no padding reads as a start code.
class Bits {
public:
    Bits &Put(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i) {
            if (used_ % 8 == 0) {
                bytes_.push_back(0xFF);
            }
            const uint8_t bit = static_cast<uint8_t>(1u << (7 - used_ % 8));
            bytes_.back() = static_cast<uint8_t>(((value >> i) & 1u) != 0 ? bytes_.back() | bit : bytes_.back() & ~bit);
            ++used_;
        }
        return *this;
    }
    const Bytes &bytes() const { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 0;
};

constexpr uint32_t kQcif = 2, kExtended = 7;

// PSC, TR and PTYPE up to the source format.
Bits Start(uint32_t format) { return Bits().Put(22, 0x20).Put(8, 0).Put(2, 2).Put(3, 0).Put(3, format); }

// A baseline header: coding type, UMV, SAC, AP, PB, PQUANT, CPM, PEI.
Bytes Baseline(uint32_t type) { return Start(kQcif).Put(1, type).Put(4, 0).Put(5, 8).Put(2, 0).Put(8, 0x55).bytes(); }

// PLUSPTYPE: UFEP, OPPTYPE (QCIF, no options, 1000) when UFEP is 1, then
// MPPTYPE (type, RPR, RRU, rounding, 001), CPM, PQUANT.
Bytes Plus(uint32_t ufep, uint32_t type) {
    Bits b = Start(kExtended).Put(3, ufep);
    if (ufep == 1) {
        b.Put(18, (kQcif << 15) | 0x8);
    }
    return b.Put(3, type).Put(3, 0).Put(3, 1).Put(1, 0).Put(5, 8).Put(8, 0x55).bytes();
}

qelenc_frame_result Read(const Bytes &chunk, bool paired) {
    qelenc_frame_result r{};
    r.size = sizeof r;
    EXPECT_EQ(qelenc_read_coded_frame(chunk.data(), static_cast<uint32_t>(chunk.size()), paired ? 1 : 0, &r),
              QELENC_OK);
    return r;
}

TEST(CodedPictures, PictureTypesOfEachLayout) {
    const Bytes intra = Baseline(0);
    const struct {
        const char *name;
        Bytes bytes;
        int key;
    } cases[] = {
        {"baseline intra", Baseline(0), 1},
        {"baseline inter", Baseline(1), 0},
        {"H.263+ intra, UFEP 1", Plus(1, 0), 1},
        {"H.263+ inter, UFEP 1", Plus(1, 1), 0},
        {"H.263+ intra, UFEP 0 (no OPPTYPE)", Plus(0, 0), 1},
        {"H.263+ B picture", Plus(1, 3), 0},
        {"cut inside PTYPE", Bytes(intra.begin(), intra.begin() + 4), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.bytes, false).key, c.key);
        EXPECT_EQ(Read(c.bytes, false).levels[0].key, c.key);
    }
}

TEST(CodedPictures, StartsOnByteBoundariesOnly) {
    // An inter picture at 0; behind it a start code shifted by a bit (not
    // on a byte boundary), then an intra one at 16 behind a lone zero byte,
    // and a start code cut off at the end.
    Bytes data = Baseline(1);
    data.resize(12, 0x55);
    data.insert(data.end(), {0x00, 0x00, 0x40, 0x00});
    const Bytes intra = Baseline(0);
    data.insert(data.end(), intra.begin(), intra.end());
    data.insert(data.end(), {0x00, 0x00});
    const qelenc_frame_result r = Read(data, true);
    EXPECT_EQ(r.heldPictureEnd, 16u);
    EXPECT_EQ(r.heldKey, 0);
    EXPECT_EQ(r.key, 1);
}

// Pictures of libavcodec's encoder at a fixed quantiser: a gradient, then
// the same moved, then a picture of nothing alike (a scene change, which
// libavcodec codes intra of its own accord); each packet with its key flag.
std::vector<std::pair<Bytes, bool>> Encode(AVCodecID id, int width, int height) {
    const AVCodec *codec = avcodec_find_encoder(id);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 15};
    c->gop_size = 100;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    std::vector<std::pair<Bytes, bool>> pictures;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return pictures;
    }
    AVFrame *frame = av_frame_alloc();
    frame->format = c->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket *packet = av_packet_alloc();
    for (int n = 0; n < 3; ++n) {
        av_frame_make_writable(frame);
        uint32_t noise = 12345;
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    noise = noise * 1103515245u + 12345u;
                    frame->data[p][y * frame->linesize[p] + x] =
                        n < 2 ? static_cast<uint8_t>(x * 3 + y * 2 + n * 9 + p * 40) : static_cast<uint8_t>(noise >> 24);
                }
            }
        }
        frame->pts = n;
        frame->quality = FF_QP2LAMBDA * 8;
        avcodec_send_frame(c, frame);
        while (avcodec_receive_packet(c, packet) == 0) {
            pictures.emplace_back(Bytes(packet->data, packet->data + packet->size),
                                  (packet->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return pictures;
}

TEST(CodedPictures, LibavcodecsPicturesAndItsSceneChange) {
    const struct {
        const char *name;
        AVCodecID codec;
        int width, height;
    } cases[] = {
        {"H.263 176x144", AV_CODEC_ID_H263, 176, 144},
        {"H.263+ 160x128 (a custom format)", AV_CODEC_ID_H263P, 160, 128},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pictures = Encode(c.codec, c.width, c.height);
        ASSERT_EQ(pictures.size(), 3u);
        // The encoder's own account: intra, inter, and intra at the change.
        ASSERT_TRUE(pictures[0].second);
        ASSERT_FALSE(pictures[1].second);
        ASSERT_TRUE(pictures[2].second);
        for (const auto &p : pictures) {
            EXPECT_EQ(Read(p.first, false).key, p.second ? 1 : 0);
        }
        // Two in one chunk under pairing: the held one ends where the second
        // begins; the key flags are each picture's own.
        for (size_t first = 0; first < 2; ++first) {
            Bytes chunk = pictures[first].first;
            chunk.insert(chunk.end(), pictures[first + 1].first.begin(), pictures[first + 1].first.end());
            const qelenc_frame_result r = Read(chunk, true);
            EXPECT_EQ(r.heldPictureEnd, pictures[first].first.size());
            EXPECT_EQ(r.heldKey, pictures[first].second ? 1 : 0);
            EXPECT_EQ(r.key, pictures[first + 1].second ? 1 : 0);
            // Without pairing nothing is held.
            EXPECT_EQ(Read(chunk, false).heldPictureEnd, 0u);
        }
    }
}

} // namespace
