// The built library, linked as a host links it, with the real codec modules
// beside it, through its context API: streams of several sizes, formats and modes coded on threads
// of their own at once give, frame for frame, what each gives alone.
#include <gtest/gtest.h>

#include <qelenc/context.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Code() switches on this to choose the setter call and tests it again for each output header:
// ThreeLevels asks for QELENC_CODEC_TMSL, the other two for QELENC_CODEC_H263.
enum class Mode { FixedQuantiser, OneRate, ThreeLevels };

// The tables below fill this by position, so a field added or moved shifts their values. Rows
// without a sixth value keep null options.
struct Stream {
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    Mode mode;
    const char *options = nullptr;  // the context's codec options; null: none
};

// What the host keeps of each frame.
struct Outcome {
    // One entry for each encode call, a failing one included, while bytes grows only on success.
    // After a failure this is therefore one longer than bytes; both stay empty when no context
    // could be made.
    std::vector<int16_t> results;
    std::vector<std::vector<uint8_t>> bytes;
};

// With the interval of 8, the last argument of qelenc_enc_frame counts 0 to 7 and is back at 0 on
// frames 8 and 16, so a run covers two full intervals and half of a third.
constexpr int kFrames = 20;
constexpr int kKeyInterval = 8;

// Sizes both the source buffer and biSizeImage. At 176x144, YV12 takes 25344 + 12672 = 38016 bytes
// and 24-bit RGB takes 76032. No row padding is added: the packed rows in these tables are already
// multiples of four bytes, which a width such as 175 at 24 bits would not give.
uint32_t FrameBytes(const Stream &s) {
    const uint32_t pixels = static_cast<uint32_t>(s.width) * static_cast<uint32_t>(s.height);
    if (s.compression == QELENC_SOURCE_YV12) {
        return pixels + pixels / 2;
    }
    return pixels * s.bitCount / 8;
}

// A moving gradient with a block that drifts: enough motion and texture that
// each frame's bytes depend on the module's state from the frames before.
std::vector<uint8_t> SourceFrame(const Stream &s, int frame, uint32_t seed) {
    std::vector<uint8_t> bytes(FrameBytes(s));
    // The noise depends on nothing but seed and frame, so a stream coded alone and again on a
    // thread gets identical input. Unsigned arithmetic wraps, so the overflow here is well
    // defined.
    uint32_t noise = seed * 2654435761u + static_cast<uint32_t>(frame);
    for (size_t i = 0; i < bytes.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        // Bytes are divided by a width in pixels, so one line of 24-bit video spans three of these
        // rows. That only changes the texture.
        const size_t row = i / static_cast<size_t>(s.width);
        bytes[i] = static_cast<uint8_t>(i + row * 3 + static_cast<size_t>(frame) * 5 + ((noise >> 16) & 7));
        // Inverts 16 rows out of every 64. The band moves two rows towards the start with each
        // frame: rows 0 to 15 in frame 0, then 62 to 77 (and 0 to 13) in frame 1.
        if ((row + static_cast<size_t>(frame) * 2) % 64 < 16) {
            bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
        }
    }
    return bytes;
}

// Context, headers and buffers are all local, so several threads can call this at once without
// sharing anything on the test's side. It makes no assertions itself: failures show in the
// outcome, which the callers check.
Outcome Code(const Stream &s, uint32_t seed) {
    Outcome outcome;
    qelenc_context *context = qelenc_context_new();
    if (context == nullptr) {
        return outcome;
    }
    qelenc_set_report_path(context, nullptr);
    qelenc_set_codec_options(context, s.options);
    const int16_t oneRate[] = {96};
    const int16_t threeRates[] = {32, 64, 128};
    switch (s.mode) {
    case Mode::FixedQuantiser:
        qelenc_set_enc(context, 6, 0, 0, 0, 0);
        break;
    case Mode::OneRate:
        qelenc_set_enc_ex(context, 1, oneRate, 0, 0, 0, 0, 0, 15.0f, QELENC_RATE_LEVELS);
        break;
    case Mode::ThreeLevels:
        qelenc_set_enc_ex(context, 3, threeRates, 0, 0, 0, 0, 0, 15.0f, QELENC_RATE_LEVELS);
        break;
    }
    BITMAPINFOHEADER input{};
    input.biSize = sizeof input;
    input.biWidth = s.width;
    input.biHeight = s.height;
    input.biPlanes = 1;
    input.biBitCount = s.bitCount;
    input.biCompression = s.compression;
    input.biSizeImage = FrameBytes(s);
    input.biXPelsPerMeter = s.compression == QELENC_SOURCE_YV12 ? 2 : 0;
    std::vector<uint8_t> output(QELENC_OUTPUT_BUFFER_BYTES);
    for (int frame = 0; frame < kFrames; ++frame) {
        // Made anew for every frame because the call's coded length is read back from biSizeImage;
        // no length is carried over from the frame before.
        BITMAPINFOHEADER outputHeader{};
        outputHeader.biCompression = s.mode == Mode::ThreeLevels ? QELENC_CODEC_TMSL : QELENC_CODEC_H263;
        std::vector<uint8_t> source = SourceFrame(s, frame, seed);
        output[0] = 0;
        const int16_t result =
            qelenc_enc_frame(context, &input, &outputHeader, source.data(), output.data(), frame % kKeyInterval);
        outcome.results.push_back(result);
        // The failing result is already recorded, so a run that stops early has fewer than kFrames
        // results.
        if (result < 0) {
            break;
        }
        // The output buffer is reused by the next frame, so the coded bytes are copied out now.
        outcome.bytes.emplace_back(output.begin(), output.begin() + outputHeader.biSizeImage);
    }
    qelenc_close_encoder(context);
    qelenc_context_free(context);
    return outcome;
}

TEST(ContextThreads, RealModulesOnEightThreadsCodeAsEachStreamAlone) {
    const Stream streams[] = {
        {176, 144, 24, BI_RGB, Mode::FixedQuantiser},
        {352, 288, 12, QELENC_SOURCE_YV12, Mode::FixedQuantiser},
        {176, 144, 16, QELENC_SOURCE_YUY2, Mode::OneRate},
        {352, 288, 24, BI_RGB, Mode::OneRate},
        {128, 96, 16, BI_BITFIELDS, Mode::ThreeLevels},
        {176, 144, 12, QELENC_SOURCE_YV12, Mode::ThreeLevels},
        {176, 144, 16, QELENC_SOURCE_UYVY, Mode::FixedQuantiser},
        {128, 96, 24, BI_RGB, Mode::ThreeLevels},
        {352, 288, 16, QELENC_SOURCE_YUY2, Mode::OneRate},
    };
    constexpr size_t kStreams = sizeof streams / sizeof streams[0];

    // The reference runs finish one after another before any thread starts.
    std::vector<Outcome> alone;
    for (size_t i = 0; i < kStreams; ++i) {
        alone.push_back(Code(streams[i], static_cast<uint32_t>(i)));
        ASSERT_EQ(alone.back().results.size(), static_cast<size_t>(kFrames)) << "stream " << i;
        // The size check alone would miss a failure on the last frame, which still leaves 20
        // results.
        for (int16_t result : alone.back().results) {
            ASSERT_GE(result, 0) << "stream " << i;
        }
    }

    // Sized in advance so that each thread assigns its own element and the vector never
    // reallocates under them.
    std::vector<Outcome> together(kStreams);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kStreams; ++i) {
        // The index is captured by value because the loop goes on changing it; the seed must match
        // the one used for the run alone.
        threads.emplace_back([&, i] { together[i] = Code(streams[i], static_cast<uint32_t>(i)); });
    }
    // Joining comes before the outcomes are read, and a std::thread destroyed while still joinable
    // would end the process.
    for (std::thread &t : threads) {
        t.join();
    }
    for (size_t i = 0; i < kStreams; ++i) {
        EXPECT_EQ(together[i].results, alone[i].results) << "stream " << i;
        // Stops on a differing frame count, since the loop below indexes both vectors by the same
        // f.
        ASSERT_EQ(together[i].bytes.size(), alone[i].bytes.size()) << "stream " << i;
        for (size_t f = 0; f < alone[i].bytes.size(); ++f) {
            EXPECT_EQ(together[i].bytes[f], alone[i].bytes[f]) << "stream " << i << ", frame " << f;
        }
    }
}

// Two contexts with different codec options, on two threads at once: each
// codes as it does alone, and the options made a difference.
TEST(ContextThreads, OptionsOfEachContextReachOnlyItsOwnRun) {
    // Streams 0 and 1 differ only in their options, as do 2 and 3, and all share seed 7, so a
    // difference within a pair comes from the options.
    const Stream streams[] = {
        {176, 144, 24, BI_RGB, Mode::FixedQuantiser, "preset=fast"},
        {176, 144, 24, BI_RGB, Mode::FixedQuantiser, "preset=slow:mbd=bits"},
        {176, 144, 12, QELENC_SOURCE_YV12, Mode::ThreeLevels, "preset=fast:mbd=bits"},
        {176, 144, 12, QELENC_SOURCE_YV12, Mode::ThreeLevels, "preset=slow"},
    };
    constexpr size_t kStreams = sizeof streams / sizeof streams[0];
    // The second round repeats everything in the same process, after the first round's contexts
    // have been freed.
    for (int round = 0; round < 2; ++round) {
        std::vector<Outcome> alone;
        for (size_t i = 0; i < kStreams; ++i) {
            alone.push_back(Code(streams[i], 7));
            ASSERT_EQ(alone.back().results.size(), static_cast<size_t>(kFrames)) << "stream " << i;
        }
        // Without these two checks, options that were ignored altogether would still pass the
        // comparisons below.
        EXPECT_NE(alone[0].bytes, alone[1].bytes);
        EXPECT_NE(alone[2].bytes, alone[3].bytes);
        std::vector<Outcome> together(kStreams);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < kStreams; ++i) {
            threads.emplace_back([&, i] { together[i] = Code(streams[i], 7); });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        for (size_t i = 0; i < kStreams; ++i) {
            EXPECT_EQ(together[i].results, alone[i].results) << "stream " << i;
            EXPECT_EQ(together[i].bytes, alone[i].bytes) << "stream " << i;
        }
    }
}

// Options the real modules refuse fail the start with QELENC_ERR_OPTIONS and
// the module's own reason, which the module leaves to the host to show.
TEST(ContextThreads, RefusedOptionsSayWhy) {
    const struct {
        uint32_t codec;
        const char *options, *reason;
    } cases[] = {
        {QELENC_CODEC_H263, "bogus=1",
         "the codec module EN263_32.DLL refused the codec options 'bogus=1': unknown codec option \"bogus\" for "
         "libavcodec's h263 encoder"},
        {QELENC_CODEC_TMSL, "preset=quick",
         "the codec module ENCTM_32.DLL refused the codec options 'preset=quick': unknown preset \"quick\" (fast, "
         "medium or slow)"},
        {QELENC_CODEC_H263, "g=12",
         "the codec module EN263_32.DLL refused the codec options 'g=12': codec option \"g\" is the module's own "
         "and cannot be set"},
        {QELENC_CODEC_H263, "preset=slow:trellis=0",
         "the codec module EN263_32.DLL refused the codec options 'preset=slow:trellis=0': libavcodec's h263 encoder "
         "does not open with these options together"},
        {QELENC_CODEC_TMSL, "trellis",
         "the codec module ENCTM_32.DLL refused the codec options 'trellis': the codec options text does not read as "
         "key=value:key=value: \"trellis\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        // A new context for each case, so the error text compared below cannot be left over from
        // the case before.
        qelenc_context *context = qelenc_context_new();
        ASSERT_NE(context, nullptr);
        // Setting the text succeeds even for options the module will refuse; the refusal is
        // expected from qelenc_init_frame_encoder.
        ASSERT_EQ(qelenc_set_codec_options(context, c.options), QELENC_OK);
        BITMAPINFOHEADER input{};
        input.biSize = sizeof input;
        input.biWidth = 176;
        input.biHeight = 144;
        input.biPlanes = 1;
        input.biBitCount = 24;
        BITMAPINFOHEADER output{};
        output.biCompression = c.codec;
        // Only a non-fatal EXPECT stands between starting and ending the capture, so a failed
        // check cannot leave stderr captured.
        testing::internal::CaptureStderr();
        EXPECT_EQ(qelenc_init_frame_encoder(context, &input, &output), QELENC_ERR_OPTIONS);
        // (libavcodec may log on its own; the module says nothing.)
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("EN263_32:"), std::string::npos) << said;
        EXPECT_EQ(said.find("ENCTM_32:"), std::string::npos) << said;
        EXPECT_STREQ(qelenc_last_error(context), c.reason);
        qelenc_context_free(context);
    }
}

} // namespace
