// The H.263 picture header reader: headers laid out bit by bit from the
// syntax, and pictures from libavcodec's own H.263 and H.263+ encoders at a
// known quantiser.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pictures.h"

namespace {

using qelenc_tool::LastPicture;
using qelenc_tool::PictureHeader;
using qelenc_tool::PictureStarts;
using qelenc_tool::ReadPictureHeader;

// Bits appended most significant first; the last byte padded with zeros.
class Bits {
public:
    // Writes the low count bits of value, highest first, and returns the object so that calls
    // chain in the order of the syntax. Put(22, 0x20) on an empty object gives sixteen zeros, a 1
    // and five zeros: bytes 00 00 80, with the last two bits of the third byte still free. A count
    // above 32 would shift too far.
    Bits &Put(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i) {
            // A new zero byte is added only when the last one is full, so unused low bits are
            // already zero and the step below needs only to OR.
            if (used_ % 8 == 0) {
                bytes_.push_back(0);
            }
            // Bit 0 of the stream is the top bit of its byte: with used_ at 10, the shift is 7 - 2
            // = 5.
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - used_ % 8));
            ++used_;
        }
        return *this;
    }
    // The reference lives only as long as the object. The chains below end in bytes() on a
    // temporary, which works because the vector is copied before the full expression ends.
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    // Bits written so far, so bytes_ holds used_ / 8 bytes, rounded up.
    size_t used_ = 0;
};

// Values of the three-bit source format field. In PTYPE, 7 announces the extended header, whose
// real format then comes in OPPTYPE; there, 6 means that the dimensions follow in CPFMT.
constexpr uint32_t kQcif = 2, kCustom = 6, kExtended = 7;
// Picture type codes. The first two serve both the single bit of a baseline header and the three
// bits of MPPTYPE; kB fits only the latter.
constexpr uint32_t kIntra = 0, kInter = 1, kB = 3;

// PSC, TR and PTYPE up to the source format.
Bits Start(uint32_t format) { return Bits().Put(22, 0x20).Put(8, 0).Put(2, 2).Put(3, 0).Put(3, format); }

// A baseline header: coding type, UMV, SAC, AP, PB, then PQUANT.
std::vector<uint8_t> Baseline(uint32_t format, uint32_t type, uint32_t quantiser) {
    // Start gives 38 bits, so the type is bit 38, the four mode bits are 39 to 42 and PQUANT is 43
    // to 47, ending on a byte boundary. The last eight zeros keep the quantiser from being the
    // very end of the data.
    return Start(format).Put(1, type).Put(4, 0).Put(5, quantiser).Put(8, 0).bytes();
}

// OPPTYPE: the source format and the option bits (custom PCF 1 << 14 down to
// MQ 1 << 4), then 1000.
uint32_t Opptype(uint32_t format, uint32_t flags) { return (format << 15) | flags | 0x8; }
// The options that change how the rest of the header is read: the first three each bring further
// fields before PQUANT, and reference picture selection makes the reader refuse the picture. For
// example, Opptype(kQcif, kPcf) is 0x10000 | 0x4000 | 0x8 = 0x14008.
constexpr uint32_t kPcf = 1u << 14, kUmv = 1u << 13, kSlices = 1u << 8, kRps = 1u << 7;

// MPPTYPE: the picture type, RPR, RRU, rounding type, then 001.
uint32_t Mpptype(uint32_t type, bool resampling) { return (type << 6) | (resampling ? 1u << 5 : 0) | 1; }

struct HeaderCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint32_t lastOptions;  // before the call
    // What ReadPictureHeader returns. When it is false, intra and quantiser are only placeholders
    // and are not compared.
    bool reads;
    bool intra;
    int quantiser;
    // Compared for refused headers too: once an OPPTYPE has been accepted its options are kept,
    // even if a later field makes the reader give up.
    uint32_t optionsAfter;
};

TEST(PictureHeader, ReadsEachLayoutOfTheSyntax) {
    // OPPTYPE with no option set, 0x10008. The closing 1000 keeps such a value from being zero, so
    // zero can stand for no options seen yet.
    const uint32_t qcifOptions = Opptype(kQcif, 0);
    // Also the source of the two cut headers: four bytes end at bit 31, two bits into PTYPE, and
    // five end at bit 39, before PQUANT begins at bit 43.
    const std::vector<uint8_t> baselineIntra = Baseline(kQcif, kIntra, 8);
    // Each extended case differs from a plain one by a field or two, and most use a quantiser of
    // their own. A reader that skipped too few or too many bits would therefore land on another
    // number: without its two PSBI bits, the continuous presence case would not give 7.
    const HeaderCase cases[] = {
        {"baseline intra", baselineIntra, 0, true, true, 8, 0},
        {"baseline inter", Baseline(kQcif, kInter, 12), 0, true, false, 12, 0},
        {"baseline PQUANT 31", Baseline(kQcif, kInter, 31), 0, true, false, 31, 0},
        {"baseline PQUANT 0", Baseline(kQcif, kIntra, 0), 0, false, false, 0, 0},
        {"forbidden source format 0", Baseline(0, kIntra, 8), 0, false, false, 0, 0},
        {"PTYPE without its leading 1 0", Bits().Put(22, 0x20).Put(8, 0).Put(2, 3).Put(6, 2).Put(10, 8).bytes(), 0,
         false, false, 0, 0},
        {"no start code", Bits().Put(22, 0x21).Put(8, 0).Put(8, 0x82).Put(10, 8).bytes(), 0, false, false, 0, 0},
        {"cut in PTYPE", std::vector<uint8_t>(baselineIntra.begin(), baselineIntra.begin() + 4), 0, false, false, 0,
         0},
        {"cut in PQUANT", std::vector<uint8_t>(baselineIntra.begin(), baselineIntra.begin() + 5), 0, false, false, 0,
         0},
        {"extended intra with UFEP 1", Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(kIntra, false))
                                           .Put(1, 0).Put(5, 5).bytes(),
         0, true, true, 5, qcifOptions},
        {"extended inter with UFEP 0 takes the last options",
         Start(kExtended).Put(3, 0).Put(9, Mpptype(kInter, false)).Put(1, 0).Put(5, 9).bytes(), qcifOptions, true,
         false, 9, qcifOptions},
        {"UFEP 0 with no options seen",
         Start(kExtended).Put(3, 0).Put(9, Mpptype(kInter, false)).Put(1, 0).Put(5, 9).bytes(), 0, false, false, 0, 0},
        {"UFEP 2", Start(kExtended).Put(3, 2).Put(18, qcifOptions).Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(5, 5)
                       .bytes(),
         0, false, false, 0, 0},
        {"OPPTYPE without its closing 1000",
         Start(kExtended).Put(3, 1).Put(18, qcifOptions ^ 0x8).Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(5, 5)
             .bytes(),
         0, false, false, 0, 0},
        {"MPPTYPE without its closing 001",
         Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(kIntra, false) ^ 1).Put(1, 0).Put(5, 5)
             .bytes(),
         0, false, false, 0, qcifOptions},
        {"reference picture selection", Start(kExtended).Put(3, 1).Put(18, Opptype(kQcif, kRps))
                                            .Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(5, 5).bytes(),
         0, false, false, 0, Opptype(kQcif, kRps)},
        {"resampling", Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(kInter, true)).Put(1, 0)
                           .Put(5, 5).bytes(),
         0, false, false, 0, qcifOptions},
        {"picture type 6", Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(6, false)).Put(1, 0)
                               .Put(5, 5).bytes(),
         0, false, false, 0, qcifOptions},
        // CPM 1 brings PSBI (2 bits) before PQUANT.
        {"continuous presence", Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(kInter, false))
                                    .Put(1, 1).Put(2, 3).Put(5, 7).bytes(),
         0, true, false, 7, qcifOptions},
        // CPFMT: pixel aspect (4), width / 4 - 1 (9), a 1, height / 4 (9).
        {"custom format 160x128", Start(kExtended).Put(3, 1).Put(18, Opptype(kCustom, 0))
                                      .Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(4, 2).Put(9, 39).Put(1, 1)
                                      .Put(9, 32).Put(5, 11).bytes(),
         0, true, true, 11, Opptype(kCustom, 0)},
        // Pixel aspect 15 brings EPAR: width and height, 8 bits each.
        {"custom format with its own aspect", Start(kExtended).Put(3, 1).Put(18, Opptype(kCustom, 0))
                                                  .Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(4, 15).Put(9, 39)
                                                  .Put(1, 1).Put(9, 32).Put(8, 12).Put(8, 11).Put(5, 13).bytes(),
         0, true, true, 13, Opptype(kCustom, 0)},
        // Custom clock: CPCFC (8) with UFEP 1, ETR (2) in every header.
        {"custom clock", Start(kExtended).Put(3, 1).Put(18, Opptype(kQcif, kPcf)).Put(9, Mpptype(kIntra, false))
                             .Put(1, 0).Put(8, 0x83).Put(2, 0).Put(5, 14).bytes(),
         0, true, true, 14, Opptype(kQcif, kPcf)},
        {"custom clock with UFEP 0", Start(kExtended).Put(3, 0).Put(9, Mpptype(kInter, false)).Put(1, 0).Put(2, 1)
                                         .Put(5, 15).bytes(),
         Opptype(kQcif, kPcf), true, false, 15, Opptype(kQcif, kPcf)},
        // UUI: '1', or '01'.
        {"unrestricted vectors, UUI 1", Start(kExtended).Put(3, 1).Put(18, Opptype(kQcif, kUmv))
                                            .Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(1, 1).Put(5, 16).bytes(),
         0, true, true, 16, Opptype(kQcif, kUmv)},
        {"unrestricted vectors, UUI 01", Start(kExtended).Put(3, 1).Put(18, Opptype(kQcif, kUmv))
                                             .Put(9, Mpptype(kIntra, false)).Put(1, 0).Put(2, 1).Put(5, 17).bytes(),
         0, true, true, 17, Opptype(kQcif, kUmv)},
        {"slices: SSS", Start(kExtended).Put(3, 1).Put(18, Opptype(kQcif, kSlices)).Put(9, Mpptype(kInter, false))
                            .Put(1, 0).Put(2, 0).Put(5, 18).bytes(),
         0, true, false, 18, Opptype(kQcif, kSlices)},
        // A B picture of a layer: ELNUM (4) and, with UFEP 1, RLNUM (4).
        {"B picture", Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(kB, false)).Put(1, 0).Put(4, 1)
                          .Put(4, 0).Put(5, 19).bytes(),
         0, true, false, 19, qcifOptions},
        {"extended, cut before PQUANT",
         Start(kExtended).Put(3, 1).Put(18, qcifOptions).Put(9, Mpptype(kIntra, false)).bytes(), 0, false, false, 0,
         qcifOptions},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        PictureHeader header;
        // The options go in and come out through the same variable, so each case starts from its
        // own copy and no case depends on the one before.
        uint32_t options = c.lastOptions;
        ASSERT_EQ(ReadPictureHeader(c.bytes.data(), c.bytes.size(), &header, &options), c.reads);
        EXPECT_EQ(options, c.optionsAfter);
        if (c.reads) {
            EXPECT_EQ(header.intra, c.intra);
            EXPECT_EQ(header.quantiser, c.quantiser);
        }
    }
}

// The code is 22 bits long, so only the top six bits of its third byte count: 0x83 matches as well
// as 0x80, its low two bits belonging to the next field. The 0x40 at index 6 is the code one bit
// late and must not match.
TEST(PictureHeader, StartsAreFoundOnByteBoundariesOnly) {
    // A start code at 0, one shifted by a bit (not on a byte boundary), one
    // at 7 behind a lone zero byte, and one cut off at the end.
    const std::vector<uint8_t> data = {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
                                       0x83, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(PictureStarts(data.data(), data.size()), (std::vector<size_t>{0, 7}));
    // Two bytes are too few to hold a start code, so the answer is an empty list and not a read
    // past the end.
    EXPECT_TRUE(PictureStarts(data.data(), 2).empty());
}

// Pictures from libavcodec at a fixed quantiser: the first intra, the
// second not.
std::vector<std::vector<uint8_t>> Encode(AVCodecID id, int width, int height, int quantiser) {
    const AVCodec *codec = avcodec_find_encoder(id);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 15};
    // Far more than the two frames sent, so the second picture is not forced to be intra.
    c->gop_size = 100;
    // Makes the encoder take its quantiser from each frame's quality instead of from rate control,
    // which is what lets the tests know the right answer beforehand.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    std::vector<std::vector<uint8_t>> pictures;
    // An encoder that will not open gives an empty list, which the caller's check for two pictures
    // turns into a failure.
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return pictures;
    }
    AVFrame *frame = av_frame_alloc();
    frame->format = c->pix_fmt;
    frame->width = width;
    frame->height = height;
    // The format and both dimensions must be set before this call, since they decide the size of
    // the planes.
    av_frame_get_buffer(frame, 0);
    AVPacket *packet = av_packet_alloc();
    for (int n = 0; n < 2; ++n) {
        // The encoder may still hold a reference to the previous picture's buffer. This makes a
        // private copy in that case, so that drawing the next picture does not alter the one it
        // keeps.
        av_frame_make_writable(frame);
        for (int p = 0; p < 3; ++p) {
            // In 4:2:0 the two chroma planes have half the width and half the height.
            const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // A slanting ramp that wraps at 256 and shifts by 9 per picture, so the second
                    // differs from the first. Rows are addressed by linesize because they may be
                    // padded beyond the visible width.
                    frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 3 + y * 2 + n * 9 + p * 40);
                }
            }
        }
        frame->pts = n;
        // Quality is given in lambda units, not as a quantiser: FF_QP2LAMBDA is 118, so a
        // quantiser of 6 is passed as 708.
        frame->quality = FF_QP2LAMBDA * quantiser;
        avcodec_send_frame(c, frame);
        // Ends when the encoder wants another frame. No drain follows the last one, so the
        // caller's count also shows that no picture was held back.
        while (avcodec_receive_packet(c, packet) == 0) {
            // The bytes are copied out, since the unref below releases the packet's data.
            pictures.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return pictures;
}

// The tables above check the reader against headers built by hand; here an independent encoder
// writes them. The third case needs H.263+, because 160x128 is none of the baseline's standard
// formats.
TEST(PictureHeader, ReadsLibavcodecsPictures) {
    const struct {
        const char *name;
        AVCodecID codec;
        int width, height, quantiser;
    } cases[] = {
        {"H.263 176x144", AV_CODEC_ID_H263, 176, 144, 6},
        {"H.263 352x288", AV_CODEC_ID_H263, 352, 288, 21},
        {"H.263+ 160x128 (a custom format)", AV_CODEC_ID_H263P, 160, 128, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<uint8_t>> pictures = Encode(c.codec, c.width, c.height, c.quantiser);
        ASSERT_EQ(pictures.size(), 2u);
        // Kept outside the loop so that the first picture's options are at hand if the second
        // header has UFEP 0. A fresh zero for each picture would make such a header unreadable.
        uint32_t options = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            PictureHeader header;
            ASSERT_TRUE(ReadPictureHeader(pictures[i].data(), pictures[i].size(), &header, &options));
            EXPECT_EQ(header.intra, i == 0);
            EXPECT_EQ(header.quantiser, c.quantiser);
        }
        // Both in one chunk: the last one is the one the chunk's slot shows.
        std::vector<uint8_t> chunk = pictures[0];
        chunk.insert(chunk.end(), pictures[1].begin(), pictures[1].end());
        // Exactly two starts also means that nothing inside the coded data was taken for a start
        // code.
        EXPECT_EQ(PictureStarts(chunk.data(), chunk.size()), (std::vector<size_t>{0, pictures[0].size()}));
        PictureHeader last;
        // LastPicture is passed no options, so whatever an extended header relies on has to come
        // from the chunk itself.
        ASSERT_TRUE(LastPicture(chunk.data(), chunk.size(), &last));
        // Only this check tells the two pictures apart, as both have the same quantiser: returning
        // the first by mistake would give true.
        EXPECT_FALSE(last.intra);
        EXPECT_EQ(last.quantiser, c.quantiser);
    }
}

} // namespace
