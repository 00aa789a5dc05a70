// The frame result: the coded chunks of a module, one table of cases (one or
// two pictures; 1, 12 and 13 levels; a cut table; an empty level; no table),
// read by the library against offsets worked out by hand; the key flag of a
// picture the module coded intra on its own; the quantisers and skips the
// module was asked for; the caller's size of the result.
#include <gtest/gtest.h>

#include <qelenc/context.h>

#include <cstring>
#include <vector>

#include "unit_fixture.h"

namespace {

using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;
using Bytes = std::vector<uint8_t>;

// H.263 pictures of 9 bytes: the start code (22 bits), temporal reference 0,
// PTYPE '10', no split screen, camera or freeze, QCIF (010), then the coding
// type bit (0 intra, 1 inter), then coded data without two zero bytes in a
// row.
const Bytes kIntra = {0x00, 0x00, 0x80, 0x02, 0x08, 0x21, 0x43, 0x65, 0x87};
const Bytes kInter = {0x00, 0x00, 0x80, 0x02, 0x0A, 0x21, 0x43, 0x65, 0x87};
// An H.263+ intra picture of 10 bytes: format 111 (PLUSPTYPE), UFEP 001,
// OPPTYPE (QCIF, no options, 1000), MPPTYPE picture type 000 and the rest.
const Bytes kPlusIntra = {0x00, 0x00, 0x80, 0x02, 0x1C, 0xA0, 0x01, 0x00, 0x12, 0x34};
// Coded bytes with no start code.
const Bytes kNoPicture(20, 0x5A);

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A level-size table whose first byte is `first`, of the given levels.
Bytes Table(uint8_t first, const std::vector<Bytes> &levels) {
    Bytes all = {first};
    for (const Bytes &l : levels) {
        all.push_back(static_cast<uint8_t>(l.size()));
        all.push_back(static_cast<uint8_t>(l.size() >> 8));
        all.insert(all.end(), l.begin(), l.end());
    }
    return all;
}

struct Level {
    int index;
    uint32_t offset, bytes;
    int key;
    uint32_t heldEnd;
};

struct Case {
    const char *name;
    uint32_t codec;
    bool pairing;
    Bytes chunk;
    int16_t status;  // what the frame of interest returns
    int levelTable, levelCount, key;
    uint32_t heldPictureEnd;
    std::vector<Level> levels;  // the levels checked
    int heldKey = 0;            // the held pictures were coded intra
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const uint8_t one = 3, twelve = 14, thirteen = 15;
    cases.push_back({"one intra picture, a delta frame to the library", QELENC_CODEC_H263, false, kIntra,
                     QELENC_KEY_FRAME, 0, 1, 1, 0, {{0, 0, 9, 1, 0}}});
    cases.push_back({"one inter picture", QELENC_CODEC_H263, false, kInter, QELENC_OK, 0, 1, 0, 0, {{0, 0, 9, 0, 0}}});
    cases.push_back({"one H.263+ intra picture", QELENC_CODEC_H263, false, kPlusIntra, QELENC_KEY_FRAME, 0, 1, 1, 0,
                     {{0, 0, 10, 1, 0}}});
    cases.push_back({"bytes with no picture: as the library decided", QELENC_CODEC_H263, false, kNoPicture, QELENC_OK,
                     0, 1, 0, 0, {{0, 0, 20, 0, 0}}});
    cases.push_back({"pair: the held inter picture, then an intra one", QELENC_CODEC_H263, true,
                     Join({kInter, kIntra}), QELENC_KEY_FRAME, 0, 1, 1, 9, {{0, 0, 18, 1, 9}}});
    cases.push_back({"pair: the held intra picture, then an inter one", QELENC_CODEC_H263, true,
                     Join({kIntra, kInter}), QELENC_OK, 0, 1, 0, 9, {{0, 0, 18, 0, 9}}});
    cases.back().heldKey = 1;
    cases.push_back({"pair of one picture only", QELENC_CODEC_H263, true, kInter, QELENC_OK, 0, 1, 0, 0,
                     {{0, 0, 9, 0, 0}}});
    cases.push_back({"table of 1 level", QELENC_CODEC_TMSL, false, Table(one, {kInter}), QELENC_OK, 1, 1, 0, 0,
                     {{0, 3, 9, 0, 0}}});
    {
        // 12 intra levels, level 5 empty: offsets 3 + 11 k up to level 5
        // (58, no data), then 60 + 11 (k - 6).
        std::vector<Bytes> levels(12, kIntra);
        levels[5].clear();
        cases.push_back({"table of 12 levels, one empty, every coded one intra", QELENC_CODEC_TMSL, false,
                         Table(twelve, levels), QELENC_KEY_FRAME, 1, 12, 1, 0,
                         {{0, 3, 9, 1, 0}, {4, 47, 9, 1, 0}, {5, 58, 0, 0, 0}, {6, 60, 9, 1, 0}, {11, 115, 9, 1, 0}}});
    }
    {
        std::vector<Bytes> levels(12, kIntra);
        levels[11] = kInter;
        cases.push_back({"table of 12 levels, the last inter", QELENC_CODEC_TMSL, false, Table(twelve, levels),
                         QELENC_OK, 1, 12, 0, 0, {{0, 3, 9, 1, 0}, {11, 124, 9, 0, 0}}});
    }
    {
        // 13 levels reported: the first 12 are read, level 12's data past
        // offset 135 is not.
        std::vector<Bytes> levels(13, kInter);
        cases.push_back({"table of 13 levels, read as 12", QELENC_CODEC_TMSL, false, Table(thirteen, levels), QELENC_OK,
                         1, 12, 0, 0, {{0, 3, 9, 0, 0}, {11, 124, 9, 0, 0}}});
    }
    {
        // Level 1 says 9 bytes; 8 follow: no table, one level of all 22.
        Bytes cut = Table(4, {kInter, kInter});
        cut.pop_back();
        cases.push_back({"cut table", QELENC_CODEC_TMSL, false, cut, QELENC_OK, 0, 1, 0, 0, {{0, 0, 22, 0, 0}}});
    }
    cases.push_back({"a multi-level module's frame without a table", QELENC_CODEC_TMSL, false, Join({kIntra, kInter}),
                     QELENC_OK, 0, 1, 0, 0, {{0, 0, 18, 0, 0}}});
    cases.push_back({"table of 2 levels, each a pair", QELENC_CODEC_TMSL, true,
                     Table(4, {Join({kInter, kIntra}), Join({kInter, kInter})}), QELENC_OK, 1, 2, 0, 0,
                     {{0, 3, 18, 1, 12}, {1, 23, 18, 0, 32}}});
    return cases;
}

struct Script {
    const Bytes *chunk;
};

uint16_t WriteChunk(CodecParams *, uint8_t *output, int32_t, void *context) {
    const Bytes &chunk = *static_cast<Script *>(context)->chunk;
    std::memcpy(output, chunk.data(), chunk.size());
    return static_cast<uint16_t>(chunk.size());
}

class FrameResult : public EncoderTest {
protected:
    qelenc_frame_result Result(qelenc_context *context) {
        qelenc_frame_result r;
        std::memset(&r, 0xEE, sizeof r);
        r.size = sizeof r;
        EXPECT_EQ(qelenc_get_frame_result(context, &r), QELENC_OK);
        return r;
    }
};

TEST_F(FrameResult, ChunksReadAgainstHandWorkedOffsets) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        qelenc_context *context = qelenc_context_new();
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(qelenc_set_report_path(context, nullptr), QELENC_OK);
        ASSERT_EQ(qelenc_set_enc(context, 9, 0, c.pairing ? 1 : 0, 0, 0), QELENC_OK);
        Script script{&c.chunk};
        mock::MockState &m = Mock(c.codec);
        m.frameHook = WriteChunk;
        m.hookContext = &script;
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(c.codec);
        std::vector<uint8_t> source(176 * 144 * 3, 0x40);
        std::vector<uint8_t> buffer(65536, 0);
        // A key frame, then delta frames: under pairing the second is held
        // and the third codes both pictures.
        ASSERT_EQ(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
        int16_t status = qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 1);
        if (c.pairing) {
            ASSERT_EQ(status, QELENC_OK);
            const qelenc_frame_result held = Result(context);
            EXPECT_EQ(held.bytes, 0u);
            EXPECT_EQ(held.levelCount, 0);
            status = qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 1);
        }
        EXPECT_EQ(status, c.status);
        const qelenc_frame_result r = Result(context);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes, c.chunk.size());
        EXPECT_EQ(r.levelTable, c.levelTable);
        EXPECT_EQ(r.levelCount, c.levelCount);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.heldPictureEnd, c.heldPictureEnd);
        EXPECT_EQ(r.heldKey, c.heldKey);

        // The same chunk read without a run: the same boundaries, the key
        // the pictures' own, no quantiser known.
        qelenc_frame_result read;
        std::memset(&read, 0xEE, sizeof read);
        read.size = sizeof read;
        ASSERT_EQ(qelenc_read_coded_frame(c.chunk.data(), static_cast<uint32_t>(c.chunk.size()), c.pairing ? 1 : 0, &read),
                  QELENC_OK);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.bytes, c.chunk.size());
        EXPECT_EQ(read.levelTable, c.levelTable);
        EXPECT_EQ(read.levelCount, c.levelCount);
        EXPECT_EQ(read.key, c.key);
        EXPECT_EQ(read.heldPictureEnd, c.heldPictureEnd);
        for (const Level &l : c.levels) {
            EXPECT_EQ(read.levels[l.index].offset, l.offset);
            EXPECT_EQ(read.levels[l.index].bytes, l.bytes);
            EXPECT_EQ(read.levels[l.index].key, l.key);
            EXPECT_EQ(read.levels[l.index].heldPictureEnd, l.heldEnd);
            EXPECT_EQ(read.levels[l.index].quantiser, 0);
        }

        for (const Level &l : c.levels) {
            SCOPED_TRACE(l.index);
            const qelenc_level_result &got = r.levels[l.index];
            EXPECT_EQ(got.offset, l.offset);
            EXPECT_EQ(got.bytes, l.bytes);
            EXPECT_EQ(got.key, l.key);
            EXPECT_EQ(got.heldPictureEnd, l.heldEnd);
            EXPECT_EQ(got.heldKey, l.heldEnd != 0 ? c.heldKey : 0);
            EXPECT_EQ(got.skipped, 0);
            // The fixed quantiser is level 0's; no other level was set up.
            EXPECT_EQ(got.quantiser, l.index == 0 ? 9 : 0);
        }
        for (int i = r.levelCount; i < QELENC_MAX_LEVELS; ++i) {
            EXPECT_EQ(r.levels[i].bytes, 0u);
        }
        m.frameHook = nullptr;
        qelenc_context_free(context);
    }
}

// Through the five exports too: the module's intra picture is a key frame.
TEST_F(FrameResult, ProcessWideEncFrameFlagsTheModulesIntraPicture) {
    Script script{&kIntra};
    Mock(QELENC_CODEC_H263).frameHook = WriteChunk;
    Mock(QELENC_CODEC_H263).hookContext = &script;
    ASSERT_EQ(SetEnc(9, 0, 0, 0, 0), QELENC_OK);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    std::vector<uint8_t> source(176 * 144 * 3, 0x40);
    std::vector<uint8_t> buffer(65536, 0);
    ASSERT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
    EXPECT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 1), QELENC_KEY_FRAME);
    script.chunk = &kInter;
    EXPECT_EQ(EncFrame(&input, &output, source.data(), buffer.data(), 1), QELENC_OK);
    Mock(QELENC_CODEC_H263).frameHook = nullptr;
}

// Under rate control every level's quantiser and skip is what the level
// header handed to the module said (the mock records it).
TEST_F(FrameResult, QuantisersAndSkipsAreWhatTheModuleWasAsked) {
    qelenc_context *context = qelenc_context_new();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(qelenc_set_report_path(context, nullptr), QELENC_OK);
    const int16_t rates[] = {16, 24, 40};
    ASSERT_EQ(qelenc_set_enc_ex(context, 3, rates, 0, 0, 0, 0, 0, 15.0f, 0), QELENC_OK);
    // Large levels, so that rate control skips some.
    const Bytes big(3000, 0x5A);
    const Bytes chunk = Table(5, {big, big, big});
    Script script{&chunk};
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    m.frameHook = WriteChunk;
    m.hookContext = &script;
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3, 0x40);
    std::vector<uint8_t> buffer(65536, 0);
    int skips = 0, coded = 0;
    for (int f = 0; f < 12; ++f) {
        SCOPED_TRACE(f);
        ASSERT_GE(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), f == 0 ? 0 : 1), 0);
        const qelenc_frame_result r = Result(context);
        const mock::FrameCall &last = mock::CallAt(m, m.frameCalls - 1);
        ASSERT_EQ(r.levelCount, 3);
        for (int i = 0; i < 3; ++i) {
            const uint8_t asked = last.header[1 + i];
            EXPECT_EQ(r.levels[i].skipped, asked == QELENC_LEVEL_SKIPPED ? 1 : 0);
            EXPECT_EQ(r.levels[i].quantiser, asked == QELENC_LEVEL_SKIPPED ? 0 : asked);
            skips += r.levels[i].skipped;
            coded += r.levels[i].skipped == 0 ? 1 : 0;
        }
    }
    EXPECT_GT(skips, 0);
    EXPECT_GT(coded, 0);
    m.frameHook = nullptr;
    qelenc_context_free(context);
}

TEST_F(FrameResult, ReadingWithoutARunRefusesWhatItCannotRead) {
    qelenc_frame_result r;
    r.size = sizeof r;
    EXPECT_EQ(qelenc_read_coded_frame(nullptr, 0, 0, &r), QELENC_OK);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.levelCount, 0);
    EXPECT_EQ(qelenc_read_coded_frame(nullptr, 4, 0, &r), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_read_coded_frame(kIntra.data(), 9, 0, nullptr), QELENC_ERR_GENERAL);
    r.size = 8;
    EXPECT_EQ(qelenc_read_coded_frame(kIntra.data(), 9, 0, &r), QELENC_ERR_GENERAL);
}

// Only the fields within the caller's size are written; a size short of
// levelCount, a null context or result is refused.
TEST_F(FrameResult, FillsOnlyTheCallersSize) {
    qelenc_context *context = qelenc_context_new();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(qelenc_set_report_path(context, nullptr), QELENC_OK);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_H263);
    std::vector<uint8_t> source(176 * 144 * 3, 0x40);
    std::vector<uint8_t> buffer(65536, 0);
    ASSERT_EQ(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);

    qelenc_frame_result r;
    std::memset(&r, 0xEE, sizeof r);
    r.size = offsetof(qelenc_frame_result, levels);
    ASSERT_EQ(qelenc_get_frame_result(context, &r), QELENC_OK);
    EXPECT_EQ(r.status, QELENC_KEY_FRAME);
    EXPECT_EQ(r.bytes, 100u);  // the mock's default frame
    EXPECT_EQ(r.levelCount, 1);
    EXPECT_EQ(r.levels[0].bytes, 0xEEEEEEEEu);

    r.size = offsetof(qelenc_frame_result, levelCount);
    EXPECT_EQ(qelenc_get_frame_result(context, &r), QELENC_ERR_GENERAL);
    r.size = sizeof r;
    EXPECT_EQ(qelenc_get_frame_result(nullptr, &r), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_get_frame_result(context, nullptr), QELENC_ERR_GENERAL);

    // A failed frame codes nothing.
    Mock(QELENC_CODEC_H263).defaultResult = QELENC_MODULE_FAILED;
    ASSERT_EQ(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 1), QELENC_ERR_ENCODE);
    ASSERT_EQ(qelenc_get_frame_result(context, &r), QELENC_OK);
    EXPECT_EQ(r.status, QELENC_ERR_ENCODE);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.levelCount, 0);
    qelenc_context_free(context);
}

} // namespace
