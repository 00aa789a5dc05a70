// Every accepted source format through EncFrame and the mock module, at a
// fixed quantiser and under rate control; the preview through EncFrame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/encoder_state.h"
#include "mock_hooks.h"
#include "unit_fixture.h"

namespace {

using testing_support::EncoderTest;
using testing_support::InputHeader;
using testing_support::OutputHeader;

// The input header, with a colour table behind it for palettised sources.
struct Input {
    BITMAPINFOHEADER header;
    uint8_t colours[256 * 4];
};

struct Format {
    const char *name;
    uint32_t compression;
    uint16_t bitCount;
    // A frame of mid grey (luma 128, chroma 128) in this format.
    void (*fill)(std::vector<uint8_t> &);
};

void Bytes128(std::vector<uint8_t> &f) { std::fill(f.begin(), f.end(), 128); }
void Words(std::vector<uint8_t> &f, uint16_t w) {
    for (size_t i = 0; i + 1 < f.size(); i += 2) {
        f[i] = static_cast<uint8_t>(w);
        f[i + 1] = static_cast<uint8_t>(w >> 8);
    }
}
void Grey555(std::vector<uint8_t> &f) { Words(f, (16 << 10) | (16 << 5) | 16); }
void Grey565(std::vector<uint8_t> &f) { Words(f, (16 << 11) | (32 << 5) | 16); }
void Index0(std::vector<uint8_t> &f) { std::fill(f.begin(), f.end(), 0); }

const Format kFormats[] = {
    {"24-bit", BI_RGB, 24, Bytes128},
    {"5-5-5", BI_RGB, 16, Grey555},
    {"5-6-5", BI_BITFIELDS, 16, Grey565},
    {"8-bit palettised", BI_RGB, 8, Index0},
    {"6-bit palettised", BI_RGB, 6, Index0},
    {"4-bit palettised", BI_RGB, 4, Index0},
    {"YUY2", QELENC_SOURCE_YUY2, 16, Bytes128},
    {"UYVY", QELENC_SOURCE_UYVY, 16, Bytes128},
    {"cyuv", QELENC_SOURCE_CYUV, 16, Bytes128},
    {"YV12", QELENC_SOURCE_YV12, 12, Bytes128},
    {"QCIY", QELENC_SOURCE_QCIY, 12, Bytes128},
};

class FormatsTest : public EncoderTest {
protected:
    void Prepare(const Format &f, uint32_t codec) {
        std::memset(&input, 0, sizeof input);
        input.header = InputHeader(176, 144, f.bitCount, f.compression);
        input.header.biXPelsPerMeter = 2;  // YV12: no plane gap
        for (int k = 0; k < 256; ++k) {
            std::memset(input.colours + 4 * k, 128, 3);  // every entry mid grey
        }
        outputHeader = OutputHeader(codec);
        source.assign(input.header.biSizeImage, 0);
        f.fill(source);
    }
    // The module's picture is mid grey all over.
    ::testing::AssertionResult PictureIsGrey(const mock::MockState &m) {
        const int lumaStride = m.lumaStride, chromaStride = m.chromaStride;
        for (int r = 0; r < 144; ++r) {
            for (int c = 0; c < 176; ++c) {
                if (m.bufferA.planes.y[r * lumaStride + c] != 128) {
                    return ::testing::AssertionFailure() << "Y " << r << "," << c;
                }
            }
        }
        for (int r = 0; r < 72; ++r) {
            for (int c = 0; c < 88; ++c) {
                if (m.bufferA.planes.u[r * chromaStride + c] != 128 || m.bufferA.planes.v[r * chromaStride + c] != 128) {
                    return ::testing::AssertionFailure() << "chroma " << r << "," << c;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    int16_t Encode(int32_t step) {
        output[0] = 0;
        return EncFrame(&input.header, &outputHeader, source.data(), output.data(), step);
    }

    Input input{};
    BITMAPINFOHEADER outputHeader{};
    std::vector<uint8_t> source;
    std::vector<uint8_t> output = std::vector<uint8_t>(70000, 0);
};

TEST_F(FormatsTest, EveryFormatAtAFixedQuantiserAndUnderRateControl) {
    for (const Format &f : kFormats) {
        for (uint32_t codec : {QELENC_CODEC_H263, QELENC_CODEC_TMSL}) {
            SCOPED_TRACE(testing::Message() << f.name << (codec == QELENC_CODEC_H263 ? " H263" : " TMSL"));
            // Fixed quantiser.
            ASSERT_EQ(SetEnc(10, 0, 0, 0, 0), 0);
            Prepare(f, codec);
            ASSERT_EQ(InitFrameEncoder(&input.header, &outputHeader), 0);
            EXPECT_EQ(Encode(0), QELENC_KEY_FRAME);
            EXPECT_EQ(Encode(1), 0);
            EXPECT_TRUE(PictureIsGrey(Mock(codec)));
            EXPECT_EQ(mock::CallAt(Mock(codec), Mock(codec).frameCalls - 1).params.quantiser, 10);
            // Under rate control: one level at 64 kbit/s.
            const int16_t rates[] = {64};
            ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 0), 0);
            ASSERT_EQ(InitFrameEncoder(&input.header, &outputHeader), 0);
            EXPECT_EQ(Encode(0), QELENC_KEY_FRAME);
            EXPECT_EQ(Encode(1), 0);
            EXPECT_EQ(outputHeader.biSizeImage, 100u);
            EXPECT_TRUE(PictureIsGrey(Mock(codec)));
            CloseEncoder();
        }
    }
}

TEST_F(FormatsTest, NoPreviewUnlessAsked) {
    Prepare(kFormats[0], QELENC_CODEC_TMSL);
    const std::vector<uint8_t> before = source;
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(source, before);
}

TEST_F(FormatsTest, PreviewOverwritesTheSourceEvenInAHoldPass) {
    Prepare(kFormats[0], QELENC_CODEC_TMSL);
    input.header.biYPelsPerMeter = 1;
    testing_support::Default().settings.framePairing = 1;
    // A white frame: its preview is white too, over the first 19008 bytes.
    std::fill(source.begin(), source.end(), 255);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    std::fill(source.begin(), source.end(), 0);
    source[19008] = 7;
    ASSERT_EQ(Encode(1), 0);  // held
    EXPECT_EQ(Mock(QELENC_CODEC_TMSL).frameCalls, 1);
    EXPECT_EQ(source[0], 0);
    EXPECT_EQ(source[19007], 0);
    EXPECT_EQ(source[19008], 7);
}

// The key-frame-only search passes the first frame several times: each pass
// converts the frame as the host delivered it, and the buffer ends holding
// the preview.
TEST_F(FormatsTest, EverySearchPassConvertsTheDeliveredFrame) {
    const int width = 352, height = 288;
    std::memset(&input, 0, sizeof input);
    input.header = InputHeader(width, height, 24, BI_RGB);
    input.header.biYPelsPerMeter = 1;
    outputHeader = OutputHeader(QELENC_CODEC_TMSL);
    source = testing_support::RandomBytes(static_cast<size_t>(width) * height * 3, 21);
    const std::vector<uint8_t> delivered = source;
    const int16_t rates[] = {64};
    ASSERT_EQ(SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 1), 0);
    testing_support::QuantiserScript script;
    script.numerator = 100000;  // passes at 4, 5, 6 and once more at 6
    Mock(QELENC_CODEC_TMSL).frameHook = testing_support::QuantiserHook;
    Mock(QELENC_CODEC_TMSL).hookContext = &script;

    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    const mock::MockState &m = Mock(QELENC_CODEC_TMSL);
    ASSERT_EQ(m.frameCalls, 4);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(mock::CallAt(m, i).planesAHash, mock::CallAt(m, 0).planesAHash) << i;
    }
    // A fresh run over the delivered frame without a preview converts to the
    // same picture.
    const uint32_t firstHash = mock::CallAt(m, 0).planesAHash;
    std::vector<uint8_t> withPreview = source;
    source = delivered;
    input.header.biYPelsPerMeter = 0;
    ASSERT_EQ(SetEnc(8, 0, 0, 0, 0), 0);
    ASSERT_EQ(InitFrameEncoder(&input.header, &outputHeader), 0);
    ASSERT_EQ(Encode(0), QELENC_KEY_FRAME);
    EXPECT_EQ(mock::CallAt(m, 4).planesAHash, firstHash);
    // The preview of that picture is what the buffer held: its first pixel
    // from Y[0][0], U[0][0], V[0][0] of the module's buffer.
    const uint8_t y = m.bufferA.planes.y[0], u = m.bufferA.planes.u[0], v = m.bufferA.planes.v[0];
    auto clamp = [](double x) { return x < 0 ? 0 : (x > 255 ? 255 : static_cast<int>(x)); };
    EXPECT_EQ(withPreview[0], clamp(y + static_cast<int>(1.772 * (u - 128))));
    EXPECT_EQ(withPreview[2], clamp(y + static_cast<int>(1.402 * (v - 128))));
    EXPECT_NE(withPreview, delivered);
    EXPECT_TRUE(std::equal(withPreview.begin() + 76032, withPreview.end(), delivered.begin() + 76032));
}

} // namespace
