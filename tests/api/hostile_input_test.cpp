// What a hostile or careless host or module hands the library: null
// pointers, calls back into the library from a module, withheld frame
// buffers, and headers whose fields point outside the host's bytes. Buffers
// that end at an inaccessible page make any read past them fault.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/encoder_state.h"
#include "codec/codec_params.h"
#include "guarded_buffer.h"
#include "palettes.h"
#include "unit_fixture.h"

namespace {

CodecParams &codecParams = testing_support::Default().codecParams;
using testing_support::EncoderTest;
using testing_support::GuardedBuffer;
using testing_support::InputHeader;
using testing_support::OutputHeader;

class HostileInputTest : public EncoderTest {
protected:
    int16_t Encode(const BITMAPINFOHEADER &header, uint8_t *bits, int32_t step = 0) {
        output[0] = 0;
        return EncFrame(&header, &outputHeader, bits, output.data(), step);
    }

    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER outputHeader = OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source = std::vector<uint8_t>(176 * 144 * 3, 0x40);
    std::vector<uint8_t> output = std::vector<uint8_t>(65536, 0);
};

TEST_F(HostileInputTest, NullPointersFromTheHostAreRefusedUntouched) {
    const BITMAPINFOHEADER untouched = outputHeader;
    EXPECT_EQ(InitFrameEncoder(nullptr, &outputHeader), QELENC_ERR_GENERAL);
    EXPECT_EQ(InitFrameEncoder(&input, nullptr), QELENC_ERR_GENERAL);
    EXPECT_EQ(EncFrame(nullptr, &outputHeader, source.data(), output.data(), 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(EncFrame(&input, nullptr, source.data(), output.data(), 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(EncFrame(&input, &outputHeader, nullptr, output.data(), 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(EncFrame(&input, &outputHeader, source.data(), nullptr, 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(std::memcmp(&outputHeader, &untouched, sizeof untouched), 0);
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).initCalls, 0);

    testing_support::Default().settings.frameRateMilli = 12345;
    EXPECT_EQ(SetEncEx(1, nullptr, 0, 0, 0, 0, 0, 15.0f, 0), -1);
    EXPECT_EQ(SetEncEx(12, nullptr, 0, 0, 0, 0, 0, 15.0f, 0), -1);
    EXPECT_EQ(testing_support::Default().settings.frameRateMilli, 12345);
    EXPECT_EQ(testing_support::Default().settings.constantBitrate, 0);

    // A running run is left running.
    ASSERT_EQ(Encode(input, source.data()), QELENC_KEY_FRAME);
    EXPECT_EQ(EncFrame(&input, &outputHeader, nullptr, output.data(), 1), QELENC_ERR_GENERAL);
    EXPECT_EQ(testing_support::Default().run.initialised, 1);
    EXPECT_EQ(Encode(input, source.data(), 1), 0);
}

// From inside every module entry point, the calls that start, code or end a
// run are refused and change nothing; the settings calls work.
struct Reentry {
    BITMAPINFOHEADER *input;
    BITMAPINFOHEADER *outputHeader;
    uint8_t *source;
    uint8_t *output;
    std::vector<int> results;
    void CallBack() {
        results.push_back(InitFrameEncoder(input, outputHeader));
        results.push_back(EncFrame(input, outputHeader, source, output, 0));
        results.push_back(CloseEncoder());
        results.push_back(SetEnc(12, 0, 0, 0, 0));
    }
    static void FromCall(void *context) { static_cast<Reentry *>(context)->CallBack(); }
    static uint16_t FromFrame(CodecParams *, uint8_t *, int32_t, void *context) {
        static_cast<Reentry *>(context)->CallBack();
        return 100;
    }
};

TEST_F(HostileInputTest, ModuleCallsBackIntoTheLibrary) {
    std::vector<uint8_t> inner(65536, 0);
    BITMAPINFOHEADER innerHeader = OutputHeader(QELENC_CODEC_TMSL);
    Reentry reentry{&input, &innerHeader, source.data(), inner.data(), {}};
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    m.hookContext = &reentry;
    m.initHook = Reentry::FromCall;
    m.frameHook = Reentry::FromFrame;
    m.finishHook = Reentry::FromCall;
    const std::vector<int> refused = {-1, -1, -1, 0};

    ASSERT_EQ(Encode(input, source.data()), QELENC_KEY_FRAME);
    EXPECT_EQ(reentry.results, (std::vector<int>{-1, -1, -1, 0, -1, -1, -1, 0}));
    EXPECT_EQ(m.initCalls, 1);
    EXPECT_EQ(m.frameCalls, 1);
    EXPECT_EQ(m.finishCalls, 0);
    EXPECT_EQ(testing_support::Default().run.initialised, 1);
    EXPECT_EQ(testing_support::Default().settings.quantiser, 12);
    EXPECT_EQ(testing_support::Default().run.frameCount, 1);

    reentry.results.clear();
    EXPECT_EQ(CloseEncoder(), 0);
    EXPECT_EQ(reentry.results, refused);
    EXPECT_EQ(m.finishCalls, 1);
    EXPECT_EQ(testing_support::Default().run.initialised, 0);
    EXPECT_EQ(testing_support::Default().run.codecModule, nullptr);
}

// A module that supplies no frame buffer gets no frame: nothing is written
// through a null plane, the frame fails and the run ends.
TEST_F(HostileInputTest, WithheldFrameBuffersFailTheFrame) {
    const struct {
        const char *name;
        int16_t initResult;
        bool constantBitrate;
    } cases[] = {
        {"ENC_Init succeeds", 0, false},
        {"ENC_Init fails", -2, false},
        {"ENC_Init fails, rate control", -2, true},
    };
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A run whose module supplied buffers comes first: its planes must
        // not outlive it into the next run.
        tmsl.reset();
        ASSERT_EQ(Encode(input, source.data()), QELENC_KEY_FRAME);
        CloseEncoder();
        m.supplyPlanes = 0;
        m.initResult = c.initResult;
        if (c.constantBitrate) {
            const int16_t rates[] = {64};
            ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
        } else {
            ASSERT_EQ(SetEnc(8, 0, 0, 0, 0), 0);
        }
        ASSERT_EQ(InitFrameEncoder(&input, &outputHeader), c.initResult);
        EXPECT_EQ(Encode(input, source.data()), QELENC_ERR_ENCODE);
        EXPECT_EQ(m.frameCalls, 1);  // the first run's frame alone
        EXPECT_EQ(m.finishCalls, 2);
        EXPECT_EQ(testing_support::Default().run.initialised, 0);
    }
}

// A module that withdraws a plane during the run: the frame buffers it
// names are checked before every conversion, the held frame's too.
TEST_F(HostileInputTest, PlanesWithdrawnDuringTheRunFailTheNextFrame) {
    struct Withdraw {
        static uint16_t U(CodecParams *params, uint8_t *, int32_t, void *) {
            params->planesA->u = nullptr;
            return 100;
        }
        static uint16_t Set(CodecParams *params, uint8_t *, int32_t, void *) {
            params->planesA = nullptr;
            return 0xFFFF;
        }
        static uint16_t HeldV(CodecParams *params, uint8_t *, int32_t, void *) {
            params->planesB->v = nullptr;
            return 100;
        }
    };
    const struct {
        const char *name;
        mock::FrameHook hook;
        int16_t pairing;
        bool constantBitrate;
        std::vector<int> statuses;  // of the delta frames after the hook is set
    } cases[] = {
        {"planesA->u", Withdraw::U, 0, false, {0, QELENC_ERR_ENCODE}},
        // Rate control retries the failed pass: no retry may convert.
        {"planesA itself, then a retry", Withdraw::Set, 0, true, {QELENC_ERR_ENCODE}},
        // Frame 1 is held (no module call), frame 2 coded, frame 3 held.
        {"planesB->v under pairing", Withdraw::HeldV, 1, false, {0, 0, QELENC_ERR_ENCODE}},
    };
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CloseEncoder();
        m.frameHook = nullptr;
        if (c.constantBitrate) {
            const int16_t rates[] = {64};
            ASSERT_EQ(SetEncEx(1, rates, 0, 0, c.pairing, 0, 0, 15.0f, 0), 0);
        } else {
            ASSERT_EQ(SetEnc(8, 0, c.pairing, 0, 0), 0);
        }
        ASSERT_EQ(Encode(input, source.data()), QELENC_KEY_FRAME);
        const int calls = m.frameCalls;
        m.frameHook = c.hook;
        std::vector<int> statuses;
        for (size_t k = 0; k < c.statuses.size(); ++k) {
            statuses.push_back(Encode(input, source.data(), 1));
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(m.frameCalls, calls + 1);
        EXPECT_EQ(testing_support::Default().run.initialised, 0);
    }
}

// At 72 dpi biXPelsPerMeter asks for a gap of 2833: both chroma planes would
// lie 11 and 22 KB past the frame. The gap is dropped and the frame converts
// as one without a gap.
TEST_F(HostileInputTest, Yv12GapOutsideTheFrameIsDropped) {
    const size_t bytes = 176 * 144 * 3 / 2;
    GuardedBuffer frame(bytes);
    const std::vector<uint8_t> pattern = testing_support::RandomBytes(bytes, 7);
    std::memcpy(frame.data(), pattern.data(), bytes);
    BITMAPINFOHEADER yv12 = InputHeader(176, 144, 12, QELENC_SOURCE_YV12);
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);

    yv12.biXPelsPerMeter = 2;
    ASSERT_EQ(Encode(yv12, frame.data()), QELENC_KEY_FRAME);
    const uint32_t withoutGap = mock::CallAt(m, 0).planesAHash;
    CloseEncoder();

    yv12.biXPelsPerMeter = 2835;
    ASSERT_EQ(Encode(yv12, frame.data()), QELENC_KEY_FRAME);
    EXPECT_EQ(testing_support::Default().run.yv12Extra, 0);
    EXPECT_EQ(mock::CallAt(m, 1).planesAHash, withoutGap);
    CloseEncoder();

    // A run whose first frame holds a gap of 3, then a frame of the same
    // format whose bytes do not: the gap ends there.
    yv12.biXPelsPerMeter = 5;
    yv12.biSizeImage = static_cast<uint32_t>(bytes) + 24;
    std::vector<uint8_t> roomy(bytes + 24, 0x10);
    ASSERT_EQ(Encode(yv12, roomy.data()), QELENC_KEY_FRAME);
    EXPECT_EQ(testing_support::Default().run.yv12Extra, 3);
    yv12.biSizeImage = static_cast<uint32_t>(bytes);
    ASSERT_EQ(Encode(yv12, frame.data(), 1), 0);
    EXPECT_EQ(testing_support::Default().run.yv12Extra, 0);
    EXPECT_EQ(mock::CallAt(m, 3).planesAHash, withoutGap);
}

// Static-frame detection compares and keeps the frame's own bytes, however
// large biSizeImage claims it is.
TEST_F(HostileInputTest, StaticFrameDetectionReadsOnlyTheFrame) {
    const size_t bytes = 176 * 144 * 3;
    GuardedBuffer frame(bytes);
    std::memset(frame.data(), 0x40, bytes);
    input.biSizeImage = static_cast<uint32_t>(bytes) + 65536;
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 2), 0);
    ASSERT_EQ(Encode(input, frame.data()), QELENC_KEY_FRAME);
    EXPECT_EQ(testing_support::Default().run.savedFrameLength, bytes);
    EXPECT_EQ(Encode(input, frame.data(), 1), 0);  // unchanged
    frame.data()[bytes - 1] = 0x80;
    EXPECT_EQ(Encode(input, frame.data(), 1), QELENC_KEY_FRAME);
}

// A palettised header with its colour table: a grey palette, entry k grey
// 16 k, so that luma tells which entries were read.
std::vector<uint8_t> PaletteHeader(uint32_t headerSize, uint16_t bits, uint32_t clrUsed, int entries) {
    BITMAPINFOHEADER h = InputHeader(176, 144, bits, BI_RGB);
    h.biSize = headerSize;
    h.biClrUsed = clrUsed;
    std::vector<testing_support::Bgr> greys;
    for (int k = 0; k < entries; ++k) {
        const uint8_t grey = static_cast<uint8_t>(16 * k);
        greys.push_back({grey, grey, grey});
    }
    return testing_support::PaletteHeader(h, testing_support::ColourTable(greys));
}

TEST_F(HostileInputTest, ColourTableFollowsAWholeBitmapHeader) {
    const struct {
        uint32_t biSize;
        int16_t status;
    } cases[] = {{0, -2}, {12, -2}, {39, -2}, {40, 0}, {108, 0}, {124, 0}, {125, -2}, {4000, -2}, {0xFFFFFFF0u, -2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.biSize);
        const uint32_t at = c.biSize >= 40 && c.biSize <= 124 ? c.biSize : 40;
        std::vector<uint8_t> header = PaletteHeader(at, 4, 16, 16);
        reinterpret_cast<BITMAPINFOHEADER *>(header.data())->biSize = c.biSize;
        EXPECT_EQ(InitFrameEncoder(reinterpret_cast<BITMAPINFOHEADER *>(header.data()), &outputHeader), c.status);
        CloseEncoder();
    }
}

// A 4-bit table of 16 entries at the very end of the host's bytes, with
// biClrUsed claiming 256: only the 16 that an index reaches are read, and
// the frame converts as with biClrUsed 16.
TEST_F(HostileInputTest, ColourCountBeyondTheDepthReadsOnlyItsEntries) {
    const std::vector<uint8_t> honest = PaletteHeader(40, 4, 16, 16);
    GuardedBuffer header(honest.size());
    std::vector<uint8_t> bits(176 * 144 / 2);
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<uint8_t>(i * 37);
    }
    mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    for (uint32_t clrUsed : {16u, 256u, 17u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(clrUsed);
        std::memcpy(header.data(), honest.data(), honest.size());
        reinterpret_cast<BITMAPINFOHEADER *>(header.data())->biClrUsed = clrUsed;
        const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(header.data());
        ASSERT_EQ(Encode(*h, bits.data()), QELENC_KEY_FRAME);
        CloseEncoder();
    }
    ASSERT_EQ(m.frameCalls, 4);
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(mock::CallAt(m, k).planesAHash, mock::CallAt(m, 0).planesAHash) << k;
    }
}

} // namespace
